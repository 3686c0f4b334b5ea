// The records that travel through the command bridge: the arguments some commands take and
// the results they answer with. Keys are exactly the native side's (camelCase, except the
// three snake-case keys of the MCP rows).

// --- argument records --------------------------------------------------------------------

export interface Edit {
  startLine: number;
  startCh: number;
  endLine: number;
  endCh: number;
  text: string;
}

export interface PreviewPointerInput {
  windowId: number;
  action: 'down' | 'up' | 'move' | 'wheel';
  x: number;
  y: number;
  button?: number | null;
  wheelX?: number | null;
  wheelY?: number | null;
  modifiers?: number | null;
}

export interface PreviewKeyInput {
  windowId: number;
  action: 'down' | 'up';
  keyCode: number;
  key: string;
  text?: string | null;
  modifiers?: number | null;
  /** Sent by the viewer for a held key; X11 makes its own repeats, so the native side ignores it. */
  repeat?: boolean | null;
}

export type AgentWorkspaceStatus =
  'queued' | 'running' | 'waiting-input' | 'completed' | 'errored' | 'paused' | 'archived';

export interface AgentWorkspace {
  id: string;
  repoPath: string;
  worktreePath: string;
  branch: string;
  runtime: string;
  task: string;
  status: AgentWorkspaceStatus;
  createdAt: number;
  startedAt?: number | null;
  completedAt?: number | null;
  exitCode?: number | null;
  sessionId?: string | null;
  label?: string | null;
  notes?: string | null;
  execution?: string | null;
  sshHost?: string | null;
  tmuxSession?: string | null;
  /** The agent was started with its flag to act without asking. */
  skipPermissions?: boolean | null;
}

export interface AgentWorkspacePatch {
  status?: AgentWorkspaceStatus | null;
  startedAt?: number | null;
  completedAt?: number | null;
  exitCode?: number | null;
  sessionId?: string | null;
  label?: string | null;
  notes?: string | null;
}

// --- result records ----------------------------------------------------------------------

export interface UpdaterStatus {
  currentVersion: string;
  configured: boolean;
  endpoints: string[];
  source: string | null;
  message: string | null;
}

export interface UpdateCheck {
  currentVersion: string;
  configured: boolean;
  available: boolean;
  version: string | null;
  body: string | null;
  date: string | null;
  message: string;
}

export interface UpdateInstall {
  installed: boolean;
  version: string | null;
  message: string;
}

export interface CorvaneStatus {
  running: boolean;
  socketPath: string | null;
}

export interface CorvaneAgent {
  paneId: string;
  agent: string;
  state: 'idle' | 'working' | 'blocked' | 'done' | 'unknown';
  message: string | null;
  workspace: string | null;
}

export interface ContextProbe {
  label: string;
  output: string;
}

export interface McpServerRow {
  name: string;
  command: string;
  enabled: boolean;
  connected: boolean;
  tool_count: number;
  server_info: unknown;
  detail: string | null;
}

export interface ToolInfo {
  name: string;
  description: string | null;
  inputSchema: unknown;
  annotations: {
    title?: string | null;
    readOnlyHint?: boolean | null;
    destructiveHint?: boolean | null;
  } | null;
}

export interface ResourceInfo {
  uri: string;
  name: string | null;
  description: string | null;
  mimeType: string | null;
}

export interface ToolCallResult {
  text: string;
  is_error: boolean;
}

export interface AgentMcpInjection {
  args: string[];
  env: Record<string, string>;
  path: string | null;
}

export interface DocumentInfo {
  id: number;
  path: string;
  language: string;
  lineCount: number;
  lineEnding: string;
  readOnly: boolean;
  revision: number;
  dirty: boolean;
}

export interface ViewportSlice {
  revision: number;
  top: number;
  lineCount: number;
  lines: { text: string; runs: unknown[] }[];
  /** Fewer lines than asked for came because one answer's size is capped; ask again from there. */
  truncated?: boolean;
}

export interface DirListing {
  dir: string;
  entries: { name: string; isDir: boolean }[];
}

export interface EditResult {
  revision: number;
  line: number;
  ch: number;
  lineCount: number;
  dirty: boolean;
}

export interface DevPreviewCapabilities {
  nativeWindowCapture: boolean;
  platform: string;
  detail: string;
}

export interface PreviewWindow {
  id: number;
  ownerPid: number;
  owner: string;
  title: string;
  width: number;
  height: number;
  launchedByPendra: boolean;
}

export interface PreviewFrame {
  mime: string;
  width: number;
  height: number;
  data: string;
}

export interface WorktreeEntry {
  path: string;
  head: string | null;
  branch: string | null;
}

export interface WorktreeStatus {
  branch: string | null;
  staged: number;
  unstaged: number;
  untracked: number;
  ahead: number;
  behind: number;
}

export interface CommitResult {
  sha: string;
  subject: string;
  filesChanged: number;
}

export interface MergeResult {
  kind: string;
  sha: string | null;
  base: string;
}

export interface PushResult {
  kind: string;
  remote: string;
  branch: string;
}

export interface WorktreeOperation {
  kind: string;
  conflicts: string[];
}

export interface RemoteInfo {
  name: string;
  url: string;
  host: string | null;
  owner: string | null;
  repo: string | null;
  webUrl: string | null;
  provider: string | null;
}

export interface GhAuthStatus {
  installed: boolean;
  authed: boolean;
  account: string | null;
  host: string | null;
  raw: string | null;
}

export interface PullRequestCreated {
  url: string;
}

export interface PlatformInfo {
  os: string;
  arch: string;
  hasBrew: boolean;
  hasApt: boolean;
  hasDnf: boolean;
  hasPacman: boolean;
  installHint: string;
}

export interface BootstrapStep {
  label: string;
  command: string;
}
