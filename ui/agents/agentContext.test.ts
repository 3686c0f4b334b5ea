import { execFileSync } from 'node:child_process';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  agentMcpInjection,
  buildAgentContextBlock,
  canHandOffMcp,
  contextServers,
  envAssignmentPrefix,
  hasMcpFlags,
  isPlainCommandLine,
  runtimeForBinary,
  shellQuoteArg,
  shellQuoteArgs,
  shouldAttachContext,
  supportsMcpHandOff,
} from './agentContext';
import { fakeNative, fail, type FakeNative } from './git/fakeNative';

let native: FakeNative;
beforeEach(() => {
  native = fakeNative();
  vi.stubGlobal('window', { __PENDRA__: native.bridge });
});
afterEach(() => vi.unstubAllGlobals());

describe('runtimes', () => {
  it.each([
    ['claude', 'claude-code', true],
    ['codex', 'codex', true],
    ['opencode', 'opencode', true],
    ['aider', 'aider', false],
    ['vim', undefined, false],
    ['constructor', undefined, false],
  ])('%s', (program, runtime, handOff) => {
    expect(runtimeForBinary(program)).toBe(runtime);
    expect(supportsMcpHandOff(runtime ?? program)).toBe(handOff);
  });

  it('takes the non-empty context servers in order', () => {
    expect(contextServers({ aiContextServers: ['jira', '', 'fs'] })).toEqual(['jira', 'fs']);
    expect(contextServers({ aiContextServers: 'fs' as unknown as string[] })).toEqual([]);
    expect(canHandOffMcp({ aiContextServers: [''] }, 'codex')).toBe(false);
    expect(canHandOffMcp({ aiContextServers: ['fs'] }, 'aider')).toBe(false);
    expect(canHandOffMcp({ aiContextServers: ['fs'] }, 'codex')).toBe(true);
  });
});

describe('agentMcpInjection', () => {
  it('asks nothing when there is nothing to hand over', async () => {
    for (const [servers, runtime] of [
      [[], 'codex'],
      [[''], 'claude-code'],
      [['fs'], 'aider'],
    ] as const) {
      await expect(agentMcpInjection({ aiContextServers: [...servers] }, runtime)).resolves.toEqual(
        {
          args: [],
          env: {},
          path: null,
        },
      );
    }
    expect(native.calls).toEqual([]);
  });

  it('answers the native hand-off, and nothing when it fails or answers nonsense', async () => {
    const injection = {
      args: ['--mcp-config', '/h/agent-mcp.json'],
      env: {},
      path: '/h/agent-mcp.json',
    };
    native.handlers.mcp_agent_injection = () => injection;
    const settings = { aiContextServers: ['fs', '', 'jira'] };
    await expect(agentMcpInjection(settings, 'claude-code')).resolves.toEqual(injection);
    expect(native.callsOf('mcp_agent_injection')).toEqual([
      { servers: ['fs', 'jira'], runtime: 'claude-code' },
    ]);
    native.handlers.mcp_agent_injection = () =>
      fail('None of the requested MCP servers are configured and enabled.');
    await expect(agentMcpInjection(settings, 'codex')).resolves.toEqual({
      args: [],
      env: {},
      path: null,
    });
    native.handlers.mcp_agent_injection = () => ({ args: [1], env: {}, path: null });
    await expect(agentMcpInjection(settings, 'codex')).resolves.toEqual({
      args: [],
      env: {},
      path: null,
    });
  });
});

describe('typed command lines', () => {
  it.each([
    ['claude "fix the tests"', true, false],
    ["codex 'it''s fine'", true, false],
    ['claude fix | tee log', false, false],
    ['claude fix > out', false, false],
    ['claude fix; rm x', false, false],
    ['claude fix & ', false, false],
    ['claude `date`', false, false],
    ['claude $(date)', false, false],
    ['claude "unbalanced', false, false],
    ['claude --mcp-config /p/agent-mcp.json', true, true],
    ['claude --mcp-config=/p', true, true],
    ['claude --mcp-configs', true, false],
    ['codex -c mcp_servers.fs.command=npx', true, true],
    ['codex -c xmcp_servers.fs', true, false],
    ['OPENCODE_CONFIG=/p opencode', true, true],
    ['MY_OPENCODE_CONFIG=/p opencode', true, false],
  ])('%s', (line, plain, flags) => {
    expect(isPlainCommandLine(line)).toBe(plain);
    expect(hasMcpFlags(line)).toBe(flags);
  });

  it.each([
    ['ask, claude, plain', { attachContextToCliAgents: 'ask' }, 'claude', 'claude fix', true],
    ['always, opencode', { attachContextToCliAgents: 'always' }, 'opencode', 'opencode', true],
    ['never', { attachContextToCliAgents: 'never' }, 'claude', 'claude fix', false],
    ['aider', {}, 'aider', 'aider --message x', false],
    ['unknown program', {}, 'vim', 'vim x', false],
    ['already handed over', {}, 'claude', 'claude --mcp-config /p', false],
    ['a pipe', {}, 'codex', 'codex x | cat', false],
    ['no servers', { aiContextServers: [] }, 'claude', 'claude fix', false],
  ] as const)('should attach: %s', (_name, extra, program, line, expected) => {
    const settings = { aiContextServers: ['fs'], ...extra };
    expect(shouldAttachContext(settings, program, line)).toBe(expected);
  });
});

describe('shell quoting', () => {
  it.each([
    ['/Users/me/.config/pendra/agent-mcp.json', '/Users/me/.config/pendra/agent-mcp.json'],
    ['--mcp-config', '--mcp-config'],
    ['/Users/me/My Config/agent-mcp.json', "'/Users/me/My Config/agent-mcp.json'"],
    ["it's", "'it'\\''s'"],
    ['mcp_servers.fs.command="npx"', `'mcp_servers.fs.command="npx"'`],
    ['', "''"],
    ['*', "'*'"],
    ['~/x', "'~/x'"],
    ['a#b', "'a#b'"],
  ])('%s', (text, quoted) => {
    expect(shellQuoteArg(text)).toBe(quoted);
  });

  // The real shell reads each quoted word back as exactly the text it was.
  it('round-trips every word through sh', () => {
    const words = [
      'plain',
      'two words',
      "it's",
      '$HOME `id` $(id) \\ "q"',
      '*',
      '~',
      '',
      'tab\there',
      'line\nbreak',
      '#comment',
      '!x',
      'ünï',
    ];
    const line = `printf '%s\\0' ${shellQuoteArgs(words)}`;
    const out = execFileSync('/bin/sh', ['-c', line], { encoding: 'utf8' });
    expect(out.split('\0').slice(0, -1)).toEqual(words);
    const prefix = envAssignmentPrefix({ OPENCODE_CONFIG: '/p/my file', 'bad-name': 'x' });
    expect(prefix).toBe("OPENCODE_CONFIG='/p/my file' ");
    const env = execFileSync('/bin/sh', ['-c', `${prefix}printenv OPENCODE_CONFIG`], {
      encoding: 'utf8',
    });
    expect(env).toBe('/p/my file\n');
    expect(envAssignmentPrefix({})).toBe('');
  });
});

describe('buildAgentContextBlock', () => {
  it('lists the sources, or is empty without any', () => {
    expect(buildAgentContextBlock(['fs', 'jira'])).toBe(
      '\n\n<pendra_context>\nContext sources available to you over MCP: fs, jira. ' +
        'Use them to check existing work, tickets, and docs before assuming anything.\n' +
        '</pendra_context>',
    );
    expect(buildAgentContextBlock([])).toBe('');
  });
});
