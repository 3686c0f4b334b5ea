// The typed map of every native command: its kind, the arguments it reads (payload keys and
// the ones the shell supplies), and its result. `invoke` takes its argument and result types
// from this map. commandSpecs is compared with the native table's dump (commands.json) by
// commands.test.ts, so the two sides cannot drift apart.
import { invokeRaw } from './invoke';
import type * as R from './records';

// Something that serialises to a channel reference ("__CHANNEL__:<n>"), such as a Channel.
export interface ChannelRef {
  toJSON(): string;
}

// Payload argument types, named as the native table names them.
interface PayloadShapes {
  text: string;
  bool: boolean;
  uint8: number;
  uint16: number;
  uint32: number;
  uint64: number;
  float64: number;
  // The native side reads bytes as an array of numbers; a Uint8Array is converted.
  bytes: number[] | Uint8Array;
  '[text]': string[];
  '{text: text}': Record<string, string>;
  JSON: unknown;
  channel: ChannelRef;
  'record Edit': R.Edit;
  'record PreviewPointerInput': R.PreviewPointerInput;
  'record PreviewKeyInput': R.PreviewKeyInput;
  'record AgentWorkspace': R.AgentWorkspace;
  'record AgentWorkspacePatch': R.AgentWorkspacePatch;
}
type PayloadType = keyof PayloadShapes;

interface ResultShapes {
  null: null;
  never: never;
  bool: boolean;
  number: number;
  text: string;
  'text | null': string | null;
  'list of text': string[];
  'record UpdaterStatus': R.UpdaterStatus;
  'record UpdateCheck': R.UpdateCheck;
  'record UpdateInstall': R.UpdateInstall;
  'record CorvaneStatus': R.CorvaneStatus;
  'list of record CorvaneAgent': R.CorvaneAgent[];
  'record ContextProbe': R.ContextProbe;
  'list of record McpServerRow': R.McpServerRow[];
  'list of record ToolInfo': R.ToolInfo[];
  'list of record ResourceInfo': R.ResourceInfo[];
  'record ToolCallResult': R.ToolCallResult;
  'record AgentMcpInjection': R.AgentMcpInjection;
  'record DocumentInfo': R.DocumentInfo;
  'record ViewportSlice': R.ViewportSlice;
  'record DirListing': R.DirListing;
  'record EditResult': R.EditResult;
  'record EditResult | null': R.EditResult | null;
  'record DevPreviewCapabilities': R.DevPreviewCapabilities;
  'list of record PreviewWindow': R.PreviewWindow[];
  'record PreviewFrame': R.PreviewFrame;
  'list of record AgentWorkspace': R.AgentWorkspace[];
  'record AgentWorkspace': R.AgentWorkspace;
  'list of record WorktreeEntry': R.WorktreeEntry[];
  'record WorktreeStatus': R.WorktreeStatus;
  'record CommitResult': R.CommitResult;
  'record MergeResult': R.MergeResult;
  'record PushResult': R.PushResult;
  'record WorktreeOperation': R.WorktreeOperation;
  'record RemoteInfo | null': R.RemoteInfo | null;
  'record GhAuthStatus': R.GhAuthStatus;
  'record PullRequestCreated': R.PullRequestCreated;
  'record PlatformInfo': R.PlatformInfo;
  'list of record BootstrapStep': R.BootstrapStep[];
}
type ResultShape = keyof ResultShapes;

type StateName = 'AppState' | 'AppLog' | 'Watchdog' | 'McpManager' | 'EditorState' | 'McpBridge';

export interface ArgSpec {
  readonly key: string;
  readonly type: string;
  readonly optional: boolean;
  readonly fromShell: boolean;
}

export interface CommandSpec {
  readonly kind: 'sync' | 'async';
  readonly args: readonly ArgSpec[];
  readonly result: ResultShape;
}

// Row builders. Argument order is extraction order, as in the native table.
const arg = <const K extends string, const T extends PayloadType>(key: K, type: T) =>
  ({ key, type, optional: false, fromShell: false }) as const;
const opt = <const K extends string, const T extends PayloadType>(key: K, type: T) =>
  ({ key, type, optional: true, fromShell: false }) as const;
const state = <const K extends StateName>(key: K) =>
  ({ key, type: 'state', optional: false, fromShell: true }) as const;
const application = {
  key: 'application',
  type: 'application',
  optional: false,
  fromShell: true,
} as const;
const window = { key: 'window', type: 'window', optional: false, fromShell: true } as const;
const webviewWindow = {
  key: 'webviewWindow',
  type: 'webview window',
  optional: false,
  fromShell: true,
} as const;
const channel = arg('channel', 'channel');
const sync = <const Res extends ResultShape, const A extends readonly ArgSpec[]>(
  result: Res,
  ...args: A
) => ({ kind: 'sync', args, result }) as const;
const task = <const Res extends ResultShape, const A extends readonly ArgSpec[]>(
  result: Res,
  ...args: A
) => ({ kind: 'async', args, result }) as const;

const host = opt('host', 'text');

export const commandSpecs = {
  apply_window_vibrancy: sync('null', webviewWindow),
  mcp_answer: sync(
    'null',
    arg('id', 'uint64'),
    opt('result', 'JSON'),
    opt('error', 'text'),
    state('McpBridge'),
  ),
  set_secure_keyboard_entry: sync('null', application, arg('enabled', 'bool')),
  application_log_write: sync(
    'null',
    arg('level', 'text'),
    arg('source', 'text'),
    arg('message', 'text'),
    state('AppLog'),
  ),
  application_log_path: sync('text | null', state('AppLog')),
  application_log_tail: sync('text', state('AppLog')),
  application_heartbeat: sync(
    'null',
    opt('breadcrumbs', '[text]'),
    opt('hidden', 'bool'),
    window,
    state('Watchdog'),
    state('AppLog'),
  ),
  create_pty: task(
    'text',
    arg('rows', 'uint16'),
    arg('cols', 'uint16'),
    arg('pixelWidth', 'uint16'),
    arg('pixelHeight', 'uint16'),
    opt('cwd', 'text'),
    opt('commandDurationThreshold', 'float64'),
    channel,
    state('AppState'),
  ),
  write_pty: sync('null', arg('sessionId', 'text'), arg('data', 'bytes'), state('AppState')),
  resize_pty: task(
    'null',
    arg('sessionId', 'text'),
    arg('rows', 'uint16'),
    arg('cols', 'uint16'),
    arg('pixelWidth', 'uint16'),
    arg('pixelHeight', 'uint16'),
    state('AppState'),
  ),
  close_pty: task('null', arg('sessionId', 'text'), state('AppState')),
  update_session_cwd: task('null', arg('sessionId', 'text'), arg('cwd', 'text'), state('AppState')),
  get_session_cwd: task('text | null', arg('sessionId', 'text'), state('AppState')),
  load_config: task('text', application),
  save_config: task('null', arg('config', 'text'), application),
  load_pendra_config: task('text | null'),
  get_updater_status: task('record UpdaterStatus', application),
  check_for_updates: task('record UpdateCheck', application),
  install_update: task('record UpdateInstall', application),
  restart_app: sync('never', application),
  get_man_page: task('text', arg('command', 'text')),
  get_command_help: task('text', arg('command', 'text')),
  corvane_status: task('record CorvaneStatus'),
  corvane_agents: task('list of record CorvaneAgent'),
  run_context_probe: task(
    'record ContextProbe',
    arg('probe', 'text'),
    opt('arg', 'text'),
    arg('cwd', 'text'),
  ),
  mcp_list_servers: task('list of record McpServerRow', state('McpManager')),
  mcp_config_path: task('text'),
  mcp_config_create: task('text'),
  mcp_connect: task('list of record ToolInfo', arg('name', 'text'), state('McpManager')),
  mcp_disconnect: task('null', arg('name', 'text'), state('McpManager')),
  mcp_list_tools: task('list of record ToolInfo', arg('name', 'text'), state('McpManager')),
  mcp_list_resources: task('list of record ResourceInfo', arg('name', 'text'), state('McpManager')),
  mcp_read_resource: task('text', arg('name', 'text'), arg('uri', 'text'), state('McpManager')),
  mcp_call_tool: task(
    'record ToolCallResult',
    arg('name', 'text'),
    arg('tool', 'text'),
    opt('arguments', 'JSON'),
    opt('unattended', 'bool'),
    state('McpManager'),
  ),
  mcp_agent_injection: task(
    'record AgentMcpInjection',
    arg('servers', '[text]'),
    arg('runtime', 'text'),
  ),
  project_cache_read: task('text | null'),
  project_cache_write: task('null', arg('contents', 'text')),
  project_cache_clear: task('null'),
  save_pasted_image: task('text', arg('data', 'bytes'), arg('extension', 'text')),
  read_file_text: task('text', arg('path', 'text')),
  save_session_handoff: task('text', arg('name', 'text'), arg('contents', 'text')),
  read_image_preview: task('text', arg('path', 'text')),
  editor_open: task('record DocumentInfo', arg('path', 'text'), state('EditorState')),
  editor_viewport: sync(
    'record ViewportSlice',
    arg('id', 'uint64'),
    arg('top', 'uint64'),
    arg('count', 'uint64'),
    state('EditorState'),
  ),
  editor_info: sync('record DocumentInfo', arg('id', 'uint64'), state('EditorState')),
  editor_changed_on_disk: sync('bool', arg('id', 'uint64'), state('EditorState')),
  editor_text_range: sync(
    'text',
    arg('id', 'uint64'),
    arg('startLine', 'uint64'),
    arg('startCh', 'uint64'),
    arg('endLine', 'uint64'),
    arg('endCh', 'uint64'),
    state('EditorState'),
  ),
  editor_list_files: task(
    'list of text',
    arg('root', 'text'),
    arg('limit', 'uint64'),
    opt('query', 'text'),
  ),
  editor_list_dir: task('record DirListing', arg('path', 'text')),
  editor_workspace_root: task('text', arg('path', 'text')),
  editor_resolve_dir: task('text', arg('path', 'text')),
  editor_rename_path: task('text', arg('path', 'text'), arg('name', 'text')),
  editor_create_entry: task(
    'text',
    arg('parent', 'text'),
    arg('name', 'text'),
    arg('isDir', 'bool'),
  ),
  editor_duplicate_path: task('text', arg('path', 'text')),
  editor_delete_path: task('null', arg('path', 'text')),
  editor_apply: sync(
    'record EditResult',
    arg('id', 'uint64'),
    arg('edit', 'record Edit'),
    state('EditorState'),
  ),
  editor_undo: sync('record EditResult | null', arg('id', 'uint64'), state('EditorState')),
  editor_redo: sync('record EditResult | null', arg('id', 'uint64'), state('EditorState')),
  editor_save: sync(
    'record DocumentInfo',
    arg('id', 'uint64'),
    opt('overwrite', 'bool'),
    state('EditorState'),
  ),
  editor_close: sync('null', arg('id', 'uint64'), state('EditorState')),
  dev_preview_capabilities: sync('record DevPreviewCapabilities'),
  dev_preview_list_windows: task('list of record PreviewWindow', state('AppState')),
  dev_preview_capture_window: task(
    'record PreviewFrame',
    arg('windowId', 'uint32'),
    opt('maxWidth', 'uint32'),
    opt('maxHeight', 'uint32'),
    opt('quality', 'uint8'),
  ),
  dev_preview_inject_pointer: task('null', arg('input', 'record PreviewPointerInput')),
  dev_preview_inject_key: task('null', arg('input', 'record PreviewKeyInput')),
  open_settings_window: sync('null', application),
  close_settings_window: sync('null', application),
  get_data_key: task('text'),
  get_api_key_secret: task('text | null', application),
  set_api_key_secret: task('null', opt('value', 'text'), application),
  agent_workspace_list: task('list of record AgentWorkspace', application, state('AppState')),
  agent_workspace_upsert: task(
    'null',
    arg('workspace', 'record AgentWorkspace'),
    application,
    state('AppState'),
  ),
  agent_workspace_patch: task(
    'record AgentWorkspace',
    arg('id', 'text'),
    arg('patch', 'record AgentWorkspacePatch'),
    application,
    state('AppState'),
  ),
  agent_workspace_delete: task('null', arg('id', 'text'), application, state('AppState')),
  agent_default_worktree_root: task('text', host, application),
  agent_runtime_detect: task('bool', arg('binary', 'text'), host),
  git_repo_root: task('text', arg('path', 'text'), host),
  git_init_repo: task('text', arg('path', 'text'), host),
  git_worktree_add: task(
    'null',
    arg('repoPath', 'text'),
    arg('worktreePath', 'text'),
    arg('branch', 'text'),
    opt('base', 'text'),
    host,
  ),
  git_worktree_remove: task(
    'null',
    arg('repoPath', 'text'),
    arg('worktreePath', 'text'),
    arg('force', 'bool'),
    host,
  ),
  git_worktree_list: task('list of record WorktreeEntry', arg('repoPath', 'text'), host),
  git_worktree_diff: task('text', arg('worktreePath', 'text'), arg('base', 'text'), host),
  git_worktree_status: task(
    'record WorktreeStatus',
    arg('worktreePath', 'text'),
    opt('base', 'text'),
    host,
  ),
  git_default_base_branch: task('text', arg('repoPath', 'text'), host),
  git_commit_all: task(
    'record CommitResult',
    arg('worktreePath', 'text'),
    arg('message', 'text'),
    host,
  ),
  git_merge_into_base: task(
    'record MergeResult',
    arg('repoPath', 'text'),
    arg('branch', 'text'),
    arg('base', 'text'),
    host,
  ),
  git_squash_merge_into_base: task(
    'record MergeResult',
    arg('repoPath', 'text'),
    arg('branch', 'text'),
    arg('base', 'text'),
    arg('message', 'text'),
    host,
  ),
  git_rebase_onto_base: task('text', arg('worktreePath', 'text'), arg('base', 'text'), host),
  git_worktree_operation: task('record WorktreeOperation', arg('worktreePath', 'text'), host),
  git_continue_operation: task('null', arg('worktreePath', 'text'), host),
  git_abort_operation: task('null', arg('worktreePath', 'text'), host),
  git_discard_changes: task('null', arg('worktreePath', 'text'), host),
  git_push_branch: task(
    'record PushResult',
    arg('repoPath', 'text'),
    arg('branch', 'text'),
    opt('remote', 'text'),
    arg('setUpstream', 'bool'),
    host,
  ),
  git_remote_info: task(
    'record RemoteInfo | null',
    arg('repoPath', 'text'),
    opt('remote', 'text'),
    host,
  ),
  gh_cli_available: task('bool', host),
  gh_status: task('record GhAuthStatus', host),
  gh_pr_view: task('text | null', arg('repoPath', 'text'), arg('branch', 'text'), host),
  gh_pr_create: task(
    'record PullRequestCreated',
    arg('repoPath', 'text'),
    arg('branch', 'text'),
    arg('base', 'text'),
    arg('title', 'text'),
    arg('body', 'text'),
    arg('draft', 'bool'),
    host,
  ),
  open_url: task('null', arg('url', 'text'), application),
  platform_info: task('record PlatformInfo'),
  agent_spawn: task(
    'number',
    arg('workspaceId', 'text'),
    arg('binary', 'text'),
    arg('args', '[text]'),
    arg('cwd', 'text'),
    opt('env', '{text: text}'),
    opt('encryptTranscripts', 'bool'),
    opt('execution', 'text'),
    host,
    opt('tmuxSession', 'text'),
    application,
    state('AppState'),
  ),
  agent_kill: task('null', arg('workspaceId', 'text'), state('AppState')),
  agent_write: task('null', arg('workspaceId', 'text'), arg('data', 'bytes'), state('AppState')),
  agent_is_running: task('bool', arg('workspaceId', 'text'), state('AppState')),
  tmux_session_alive: task('bool', arg('session', 'text')),
  agent_bootstrap_detect: task('list of record BootstrapStep', arg('worktreePath', 'text'), host),
  agent_bootstrap_run: task(
    'list of record BootstrapStep',
    arg('workspaceId', 'text'),
    arg('worktreePath', 'text'),
    opt('encryptTranscripts', 'bool'),
    host,
    application,
  ),
  agent_transcript_load: task('text', arg('workspaceId', 'text'), application),
  agent_transcript_clear: task('null', arg('workspaceId', 'text'), application),
  notify_user: task('null', arg('title', 'text'), arg('body', 'text'), application),
  is_secure_keyboard_entry_active: sync('bool'),
  open_notification_settings: task('null', application),
  open_in_editor: task('text', arg('path', 'text'), application),
  list_monospace_fonts: task('list of text'),
} as const satisfies Record<string, CommandSpec>;

type Specs = typeof commandSpecs;
export type CommandName = keyof Specs;

type Flatten<T> = { [K in keyof T]: T[K] };
type ShapeOf<T> = T extends PayloadType ? PayloadShapes[T] : never;
type PayloadOf<A extends readonly ArgSpec[]> = Flatten<
  {
    [P in A[number] as P extends { fromShell: false; optional: false } ? P['key'] : never]: ShapeOf<
      P['type']
    >;
  } & {
    [P in A[number] as P extends { fromShell: false; optional: true } ? P['key'] : never]?: ShapeOf<
      P['type']
    > | null;
  }
>;

// The payload object a command takes, and what it answers with.
export type CommandArgs<K extends CommandName> = PayloadOf<Specs[K]['args']>;
export type CommandResult<K extends CommandName> = ResultShapes[Specs[K]['result']];

// A command without required payload arguments may be called without an object.
type ArgsParameter<K extends CommandName> =
  Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

// Byte arguments go over the bridge as plain arrays of numbers.
function toWire(entry: CommandSpec, args: Record<string, unknown>): Record<string, unknown> {
  let wire = args;
  for (const { key, type } of entry.args) {
    const value = args[key];
    if (type === 'bytes' && value instanceof Uint8Array) {
      if (wire === args) wire = { ...args };
      wire[key] = Array.from(value);
    }
  }
  return wire;
}

// Calls a native command with its typed arguments. Resolves with its result; rejects with
// the error text.
export function invoke<K extends CommandName>(
  cmd: K,
  ...[args]: ArgsParameter<K>
): Promise<CommandResult<K>> {
  const entry: CommandSpec = commandSpecs[cmd];
  return invokeRaw<CommandResult<K>>(cmd, toWire(entry, (args ?? {}) as Record<string, unknown>));
}

// The map in the native dump's form, for the comparison test.
export function commandTableDump(): {
  name: string;
  kind: string;
  args: ArgSpec[];
  result: string;
}[] {
  return Object.entries(commandSpecs).map(([name, entry]: [string, CommandSpec]) => ({
    name,
    kind: entry.kind,
    args: entry.args.map(({ key, type, optional, fromShell }) => ({
      key,
      type,
      optional,
      fromShell,
    })),
    result: entry.result,
  }));
}
