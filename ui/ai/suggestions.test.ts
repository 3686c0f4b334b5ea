import { afterEach, describe, expect, it } from 'vitest';
import { getDefaultSettings } from '../settings/defaults';
import type { SettingsDocument } from '../settings/SettingsDocument';
import type { CommandRun } from '../terminal/runs/CommandRun';
import { ambientNote, readAmbientNote, type AmbientSuggestion } from './ambientNote';
import { configureProviderTransport } from './providerTransport';
import { classifyRun } from './runIssues';
import { createSuggestionEngine, type SuggestionEngineDependencies } from './suggestionEngine';
import { runTrigger, suggestionBlocker } from './suggestionTriggers';
import { startAnthropicStandIn, type StandIn } from './testSupport/providerStandIns';

let runNumber = 0;
function run(fields: Partial<CommandRun>): CommandRun {
  runNumber += 1;
  return {
    id: `run-${runNumber}`,
    paneId: 'pane-1',
    command: '',
    promptLine: '$ ',
    cwd: '/work/app',
    startedAt: 0,
    finishedAt: 0,
    outputExcerpt: '',
    title: 'zsh',
    ...fields,
  };
}

const NPM_TEST = run({
  command: 'npm test',
  exitCode: 1,
  outputExcerpt:
    ' FAIL  src/sum.test.js\n  ● adds\n    expect(received).toBe(expected)\nTests: 1 failed, 3 passed',
});
const GIT_PUSH = run({
  command: 'git push',
  exitCode: 128,
  outputExcerpt:
    'fatal: The current branch feature/x has no upstream branch.\nTo push the current branch and set the remote as upstream, use\n\n    git push --set-upstream origin feature/x',
});

describe('classifying a finished command', () => {
  it.each([
    ['a failing npm test', NPM_TEST, 'runtime_error', 'Command failed'],
    ['a failing git push', GIT_PUSH, 'git_error', 'Git error detected'],
    [
      'a missing folder',
      run({
        command: 'ls /nope',
        exitCode: 2,
        outputExcerpt: "ls: cannot access '/nope': No such file or directory",
      }),
      'missing_path',
      'Missing file or directory',
    ],
    [
      'a successful command printing permission denied',
      run({ command: 'cat log', exitCode: 0, outputExcerpt: 'line: Permission denied' }),
      'permission_denied',
      'Permission denied',
    ],
    [
      'an unknown program',
      run({ command: 'gti status', exitCode: 127, outputExcerpt: 'zsh: command not found: gti' }),
      'command_not_found',
      'Command not found',
    ],
    [
      'a traceback',
      run({
        command: 'python x.py',
        exitCode: 1,
        outputExcerpt: 'Traceback (most recent call last):\n  File "x.py"\nKeyError: 1',
      }),
      'traceback',
      'Python traceback detected',
    ],
  ])('%s', (_name, finished, kind, title) => {
    const issue = classifyRun(finished);
    expect(issue).toMatchObject({
      runId: finished.id,
      kind,
      title,
      excerpt: finished.outputExcerpt,
    });
    expect(issue?.suggestedPrompt).toContain(`\n\nCommand: ${finished.command}`);
    expect(issue?.suggestedPrompt.endsWith(`\n\nOutput:\n${finished.outputExcerpt}`)).toBe(true);
  });

  it('names the exit code only for a plain failure, and finds nothing in a clean or blank run', () => {
    expect(classifyRun(NPM_TEST)?.suggestedPrompt).toContain('Command: npm test\nExit code: 1\n\n');
    expect(classifyRun(GIT_PUSH)?.suggestedPrompt).not.toContain('Exit code');
    // The words alone are not enough without a failing exit code.
    expect(
      classifyRun(run({ command: 'echo failed', exitCode: 0, outputExcerpt: 'failed' })),
    ).toBeNull();
    expect(classifyRun(run({ command: '  ', outputExcerpt: '\n' }))).toBeNull();
  });
});

describe('the occasion of a finished command', () => {
  const NOW = 1_000_000_000;
  const trigger = (finished: CommandRun, history: CommandRun[] = []) =>
    runTrigger(finished, classifyRun(finished), [finished, ...history], NOW);

  it.each([
    ['a failing npm test', NPM_TEST, 'test-failure', 'Tests failed'],
    ['a failing git push', GIT_PUSH, 'command-failed', 'Git error detected'],
    [
      'a missing folder',
      run({ command: 'ls /nope', exitCode: 2, outputExcerpt: 'No such file or directory' }),
      'command-failed',
      'Missing file or directory',
    ],
    [
      'a build error',
      run({
        command: 'tsc',
        exitCode: 2,
        outputExcerpt: "src/a.ts(1,7): error TS2322: Type 'string'",
      }),
      'build-failure',
      'Build failed',
    ],
    [
      'a successful command printing permission denied',
      run({ command: 'cat log', exitCode: 0, outputExcerpt: 'Permission denied' }),
      'permission-denied',
      'Permission denied',
    ],
  ])('%s', (_name, finished, kind, label) => {
    expect(trigger(finished)).toMatchObject({
      kind,
      label,
      signature: `${kind}:/work/app:${finished.command}`,
    });
  });

  it('counts recent failures of the same program as a repeated failure', () => {
    const earlier = (minutesAgo: number, command = 'make all') =>
      run({ command, exitCode: 2, finishedAt: NOW - minutesAgo * 60_000 });
    const third = run({ command: 'make all', exitCode: 2, outputExcerpt: 'build failed' });
    const repeated = trigger(third, [earlier(1), earlier(3, './make')]);
    expect(repeated).toMatchObject({ kind: 'repeated-failure', label: 'Failed 3 times' });
    expect(repeated?.prompt).toContain('`make` has now failed 3 times');
    expect(repeated?.prompt).toContain('\n\n$ make all (exit 2)\nbuild failed');
    // Older than 10 minutes, or another program: not a repetition.
    expect(trigger(third, [earlier(1), earlier(11)])?.kind).toBe('build-failure');
    expect(trigger(third, [earlier(1), earlier(1, 'npm run build')])?.kind).toBe('build-failure');
  });

  it('says nothing about a blank command, a success or a failure with nothing to go on', () => {
    expect(trigger(run({ command: ' ', exitCode: 1, outputExcerpt: 'error: x' }))).toBeNull();
    expect(trigger(run({ command: 'ls', exitCode: 0, outputExcerpt: 'a b' }))).toBeNull();
    expect(trigger(run({ command: 'false', exitCode: 1 }))).toBeNull();
  });
});

describe('suggestionBlocker', () => {
  const base = {
    ...getDefaultSettings(),
    aiProvider: 'anthropic',
    aiApiKey: 'k',
  } as SettingsDocument;
  it.each([
    ['suggestions off', { aiAutoSuggestions: false }, true, 'disabled'],
    ['local only with a cloud provider', { localAiOnly: true }, true, 'local-only'],
    ['no key', {}, false, 'no-credentials'],
    ['cloud context not allowed', { allowCloudAiContext: false }, true, 'context-disabled'],
    [
      'the local server without cloud context',
      { aiProvider: 'ollama', allowCloudAiContext: false, localAiOnly: true },
      true,
      null,
    ],
    ['a cloud provider allowed', {}, true, null],
  ] as const)('%s', (_name, patch, credentials, expected) => {
    expect(suggestionBlocker({ ...base, ...patch } as SettingsDocument, () => credentials)).toBe(
      expected,
    );
  });
});

describe('reading the model note', () => {
  it.each([
    [
      'a full note',
      '{"headline":" Port taken ","detail":"x","command":"lsof -i :3000","commandNote":"lists it","risk":"LOW","confidence":"high"}',
      {
        headline: 'Port taken',
        detail: 'x',
        command: 'lsof -i :3000',
        commandNote: 'lists it',
        risk: 'low',
        confidence: 'high',
      },
    ],
    [
      'prose around it, an unknown risk',
      'Sure: {"headline":"h","risk":"severe"} done',
      { headline: 'h', detail: '', risk: 'medium', confidence: 'medium' },
    ],
    [
      'a detail only',
      '{"detail":"only this"}',
      { headline: 'only this', detail: '', risk: 'medium', confidence: 'medium' },
    ],
    [
      'a command over two lines and its note',
      '{"headline":"h","command":"cd x\\nrm -rf y","commandNote":"n"}',
      { headline: 'h', detail: '', risk: 'medium', confidence: 'medium' },
    ],
    ['nothing to say', '{"command":"ls"}', null],
    ['a list', '[{"headline":"h"}]', null],
  ])('%s', (_name, answer, expected) => {
    expect(readAmbientNote(answer)).toEqual(expected);
  });
});

// The engine with a fake clock and a scripted model.
function setup(answers: (AmbientSuggestion | null | Error)[] = []) {
  let now = 5_000_000;
  const prompts: string[] = [];
  const visits: string[] = [];
  const external = {
    context: '<external_context>\nTICKET-7 open\n</external_context>',
    hasNews: false,
    isFirstLook: true,
  };
  const deps: SuggestionEngineDependencies = {
    now: () => now,
    newId: () => `card-${prompts.length}`,
    hasCredentials: () => true,
    apiKey: () => Promise.resolve('key'),
    note: (request) => {
      prompts.push(request.prompt);
      const fallback: AmbientSuggestion = {
        headline: 'h',
        detail: 'd',
        command: 'ls',
        risk: 'low',
        confidence: 'high',
      };
      const answer = answers.length > 0 ? (answers.shift() ?? null) : fallback;
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    },
    chooseProbes: () => [],
    runProbes: () => Promise.resolve(''),
    externalContext: () => Promise.resolve(external),
    recordProjectVisit: (root) => {
      visits.push(root);
      return Promise.resolve();
    },
    projectSummaryLine: () => Promise.resolve(''),
  };
  const engine = createSuggestionEngine(deps);
  const settings = {
    ...getDefaultSettings(),
    aiProvider: 'ollama',
    aiContextServers: ['tickets'],
  } as SettingsDocument;
  let failures = 0;
  const fail = (command: string, output = 'error: boom') => {
    failures += 1;
    const finished = run({ command, exitCode: 1, outputExcerpt: output, finishedAt: now });
    return engine.onRunFinished({
      run: finished,
      issue: classifyRun(finished),
      history: [finished],
      settings,
      terminalState: undefined,
      tabTitle: 'app',
    });
  };
  return {
    engine,
    prompts,
    visits,
    external,
    settings,
    fail,
    failures: () => failures,
    advance: (ms: number) => {
      now += ms;
    },
  };
}

describe('the suggestion engine', () => {
  it('shows a card, then waits 45 s before the next', async () => {
    const t = setup();
    await t.fail('make a');
    expect(t.engine.currentSuggestions().active).toMatchObject({
      paneId: 'pane-1',
      tabTitle: 'app',
      trigger: { label: 'Command failed' },
    });
    t.engine.dismissSuggestion(t.engine.currentSuggestions().active?.id ?? '');
    t.advance(30_000);
    await t.fail('make b');
    expect(t.prompts).toHaveLength(1);
    t.advance(15_000);
    await t.fail('make c');
    expect(t.prompts).toHaveLength(2);
  });

  it('sets no card time for a quiet answer, and clears loading after a failure', async () => {
    const t = setup([
      { headline: 'h', detail: '', risk: 'low', confidence: 'low' },
      new Error('503'),
      null,
    ]);
    await t.fail('make a');
    await t.fail('make b');
    await t.fail('make c');
    expect(t.prompts).toHaveLength(3);
    expect(t.engine.currentSuggestions()).toEqual({ active: null, loading: false });
    await t.fail('make d');
    expect(t.engine.currentSuggestions().active).not.toBeNull();
  });

  it('starts at most 20 requests an hour', async () => {
    const t = setup(Array.from({ length: 30 }, () => null));
    for (let i = 0; i < 25; i++) {
      await t.fail(`make t${i}`);
      t.advance(60_000);
    }
    expect(t.prompts).toHaveLength(20);
    // The first start leaves the hour.
    t.advance(36 * 60_000);
    await t.fail('make later');
    expect(t.prompts).toHaveLength(21);
  });

  it('keeps an occasion quiet for 10 minutes, after a card or a dismissal', async () => {
    const t = setup();
    await t.fail('make a');
    const first = t.engine.currentSuggestions().active;
    // The same occasion while its card is shown, and after it was dismissed.
    await t.fail('make a');
    t.engine.dismissSuggestion(first?.id ?? '');
    t.advance(60_000);
    await t.fail('make a');
    expect(t.prompts).toHaveLength(1);
    t.advance(600_000);
    await t.fail('make a');
    expect(t.prompts).toHaveLength(2);
  });

  it('mutes a kind for the rest of the window and takes its card away', async () => {
    const t = setup();
    await t.fail('make a');
    t.engine.muteSuggestionKind('command-failed');
    expect(t.engine.currentSuggestions().active).toBeNull();
    t.advance(3_600_000);
    await t.fail('make b');
    expect(t.prompts).toHaveLength(1);
    await t.fail('npm test', 'FAIL src/a.test.ts');
    expect(t.engine.currentSuggestions().active?.trigger.kind).toBe('test-failure');
  });

  it('looks a repository up once an hour and stays quiet about a known one with no news', async () => {
    const t = setup();
    const enter = () =>
      t.engine.onRepositoryEntered({
        paneId: 'pane-1',
        cwd: '/src/app',
        repoName: 'app',
        history: [],
        settings: t.settings,
        terminalState: undefined,
        tabTitle: 'app',
      });
    await enter();
    expect(t.engine.currentSuggestions().active?.trigger).toMatchObject({
      label: 'Context for app',
      kind: 'repo-context',
    });
    expect(t.prompts[0]).toContain('This is the first time pendra has looked this project up.');
    t.engine.cancelSuggestions();
    t.advance(30 * 60_000);
    await enter();
    expect(t.prompts).toHaveLength(1);
    t.advance(31 * 60_000);
    await enter();
    expect(t.prompts).toHaveLength(2);
    // Remembered, nothing new: nothing to say.
    t.engine.cancelSuggestions();
    t.advance(3_600_000);
    const remembered = { ...t.settings, rememberProjects: true };
    Object.assign(t.external, { isFirstLook: false, hasNews: false });
    await t.engine.onRepositoryEntered({
      paneId: 'pane-1',
      cwd: '/src/app',
      repoName: 'app',
      history: [],
      settings: remembered,
      terminalState: undefined,
      tabTitle: 'app',
    });
    expect(t.prompts).toHaveLength(2);
    expect(t.visits).toEqual(['/src/app', '/src/app', '/src/app', '/src/app']);
  });
});

// With a cloud provider whose context the user has not allowed, nothing of the terminal leaves:
// a provider stand-in on loopback records every request it receives.
describe('terminal text and a cloud provider', () => {
  let standIn: StandIn | undefined;
  let restore = () => {};
  afterEach(async () => {
    restore();
    await standIn?.close();
  });

  it('asks the provider only while cloud context is allowed', async () => {
    const KEY = 'key-0123456789abcdef';
    standIn = await startAnthropicStandIn(
      () => ({ text: ['{"headline":"Upstream missing","detail":"d","confidence":"high"}'] }),
      { key: KEY },
    );
    restore = configureProviderTransport({
      webFetch: fetch,
      endpoints: { anthropic: standIn.url },
    });
    const engine = createSuggestionEngine({
      now: () => Date.now(),
      newId: () => 'card',
      hasCredentials: () => true,
      apiKey: () => Promise.resolve(KEY),
      note: ambientNote,
      chooseProbes: () => [],
      runProbes: () => Promise.resolve(''),
      externalContext: () => Promise.reject(new Error('unused')),
      recordProjectVisit: () => Promise.resolve(),
      projectSummaryLine: () => Promise.resolve(''),
    });
    const settings = {
      ...getDefaultSettings(),
      aiProvider: 'anthropic',
      aiApiKey: KEY,
    } as SettingsDocument;
    const report = (allow: boolean) =>
      engine.onRunFinished({
        run: GIT_PUSH,
        issue: classifyRun(GIT_PUSH),
        history: [GIT_PUSH],
        settings: { ...settings, allowCloudAiContext: allow },
        terminalState: undefined,
        tabTitle: 'app',
      });
    await report(false);
    expect(standIn.requests).toHaveLength(0);
    await report(true);
    expect(standIn.requests).toHaveLength(1);
    expect(JSON.stringify(standIn.requests[0]?.body)).toContain('has no upstream branch');
    expect(engine.currentSuggestions().active?.suggestion.headline).toBe('Upstream missing');
  });
});
