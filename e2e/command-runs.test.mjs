// Command runs, background notifications, the help card and the end of a shell in the real
// application, once for each shell: zsh, bash and fish. Notifications reach a recording
// notification service (python3-dbusmock's notification template) on a private session bus,
// which the application is started on; what that service was asked to show is the evidence.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startPendra } from './harness.mjs';
import { startNotificationRecorder } from './notificationRecorder.mjs';

const ENTER = '\uE007';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function driver(app) {
  const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);
  const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
  const pointer = (actions) =>
    app.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  const layout = () => shell('layout()');
  const activeTab = async () => {
    const state = await layout();
    const workspace = state.workspaces.find((w) => w.id === state.activeWorkspaceId);
    return workspace.tabs.find((t) => t.id === workspace.activeTabId);
  };
  const lines = (paneId) => shell('lines(arguments[0])', paneId);
  const promptShown = async (paneId) => {
    const row = await shell('cursorRow(arguments[0])', paneId);
    return /[#$>] ?$/.test((await lines(paneId))?.[row] ?? '');
  };
  const waitForPrompt = (paneId) =>
    app.waitFor(async () => (await shell('isAtPrompt(arguments[0])', paneId)) && (await promptShown(paneId)), `a prompt in ${paneId}`, 30000);
  const focusPane = async (paneId) => {
    const [x, y] = await app.execute(
      'const r = document.querySelector(`[data-pane-box="${arguments[0]}"]`).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];',
      [paneId],
    );
    await pointer([{ type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
    await app.waitFor(
      () => app.execute('return document.activeElement?.closest("[data-pane-box]")?.dataset.paneBox === arguments[0];', [paneId]),
      `pane ${paneId} to take the keyboard`,
    );
  };
  /** Types a command and waits for the prompt after it. */
  async function run(paneId, command) {
    const before = await shell('cursorRow(arguments[0])', paneId);
    await type(command + ENTER);
    await app.waitFor(
      async () => (await shell('cursorRow(arguments[0])', paneId)) !== before && (await shell('isAtPrompt(arguments[0])', paneId)) && (await promptShown(paneId)),
      `the prompt after "${command}"`,
      30000,
    );
  }
  const history = () => shell('commandHistory()');
  return { shell, type, pointer, layout, activeTab, lines, waitForPrompt, focusPane, run, history };
}

// PENDRA_E2E_SHELLS picks some of them ("zsh fish").
const shells = (process.env.PENDRA_E2E_SHELLS ?? 'zsh bash fish').split(/\s+/).filter(Boolean);

for (const name of shells) {
  describe(`with ${name}`, () => {
    let app;
    let d;
    let recorder;

    before(async () => {
      recorder = await startNotificationRecorder();
      app = await startPendra({
        env: { SHELL: `/usr/bin/${name}`, DBUS_SESSION_BUS_ADDRESS: recorder.address },
        // zsh asks new users to set up their start-up files when it finds none.
        files: { '.zshrc': '' },
      });
      d = driver(app);
      await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
      await d.waitForPrompt((await d.activeTab()).activePaneId);
    });

    after(async () => {
      await app?.close();
      recorder?.stop();
    });

    test('false then true give two runs with exit codes 1 and 0 and their folders', async () => {
      const pane = (await d.activeTab()).activePaneId;
      await d.focusPane(pane);
      await d.run(pane, 'cd /usr');
      await d.run(pane, 'false');
      await d.run(pane, 'cd /tmp');
      await d.run(pane, 'true');
      const runs = await app.waitFor(async () => {
        const found = (await d.history()).filter((r) => r.command === 'false' || r.command === 'true');
        return found.length >= 2 ? found : null;
      }, 'two recorded runs');
      assert.deepEqual(
        runs.map((r) => [r.command, r.exitCode, r.cwd, r.paneId]),
        [
          ['true', 0, '/tmp', pane],
          ['false', 1, '/usr', pane],
        ],
      );
      for (const run of runs) assert.ok(run.finishedAt >= run.startedAt && run.id.length === 36);
    });

    test('a command that outlasts the duration threshold in a hidden tab raises one notification', async () => {
      const first = await d.activeTab();
      await d.focusPane(first.activePaneId);
      // Long enough that the tab is hidden before the command ends, however slowly the new tab
      // opens on a busy machine.
      await d.type('sleep 8' + ENTER);
      await d.shell('operations.newTab()');
      await app.waitFor(async () => (await d.activeTab()).id !== first.id, 'the new tab');
      const shown = await app.waitFor(async () => (recorder.calls().length > 0 ? recorder.calls() : null), 'a notification', 60000);
      await sleep(3000);
      assert.equal(recorder.calls().length, 1, recorder.calls().join('\n'));
      assert.match(shown[0], /Background command completed successfully\./);
      await d.shell('operations.selectTab(arguments[0])', first.id);
      await app.waitFor(async () => (await d.activeTab()).id === first.id, 'the first tab again');
    });

    test('resting the pointer on a typed ls for 1.5 s shows its help card', async () => {
      const pane = (await d.activeTab()).activePaneId;
      await d.focusPane(pane);
      await d.waitForPrompt(pane);
      await d.type('ls');
      const row = await app.waitFor(async () => {
        const at = await d.shell('cursorRow(arguments[0])', pane);
        return (await d.lines(pane))[at]?.endsWith('ls') ? at + 1 : null;
      }, 'ls at the prompt');
      const cols = (await d.shell('size(arguments[0])', pane)).cols;
      const line = (await d.lines(pane))[row - 1];
      const [left, top, cellWidth, cellHeight] = await app.execute(
        'const c = document.querySelector(`[data-pane-id="${arguments[0]}"] canvas`); const r = c.getBoundingClientRect(); return [r.left, r.top, Number(c.dataset.cellWidth), Number(c.dataset.cellHeight)];',
        [pane],
      );
      const x = Math.round(left + cellWidth * (line.length - 2 + 0.5));
      const y = Math.round(top + cellHeight * (row - 1 + 0.5));
      await d.pointer([{ type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerMove', x: x + 1, y, origin: 'viewport' }]);
      await sleep(1000);
      assert.equal(await app.execute('return document.querySelector("[data-testid=command-help-card]") !== null;'), false);
      const text = await app.waitFor(
        () => app.execute('return document.querySelector("[data-testid=command-help-text]")?.textContent ?? null;'),
        'the help text',
        15000,
      );
      assert.equal(await app.execute('return document.querySelector("[data-testid=command-help-title]").textContent;'), 'ls');
      assert.match(text, /list|directory/i);
      await d.focusPane(pane);
      await d.type('\uE00C'); // Escape closes the card
      await app.waitFor(async () => !(await app.execute('return document.querySelector("[data-testid=command-help-card]") !== null;')), 'the card to close');
      await d.type('\uE003\uE003'); // the typed ls goes again
    });

    test('a clean exit closes the pane; a failed one shows the banner and Restart brings a new shell', async () => {
      const tab = await d.activeTab();
      await d.shell('operations.splitActivePane("vertical")');
      const split = await app.waitFor(async () => {
        const t = await d.activeTab();
        return t.panes.length === tab.panes.length + 1 ? t : null;
      }, 'the split');
      const pane = split.activePaneId;
      await d.waitForPrompt(pane);
      await d.focusPane(pane);
      await d.type('exit' + ENTER);
      await app.waitFor(async () => !(await d.activeTab()).panes.some((p) => p.id === pane), 'the pane to close');
      assert.equal(await app.execute('return document.querySelector("[data-testid=shell-exit-banner]");'), null);

      const survivor = (await d.activeTab()).activePaneId;
      await d.focusPane(survivor);
      await d.waitForPrompt(survivor);
      await d.type('exit 3' + ENTER);
      const text = await app.waitFor(
        () => app.execute('return document.querySelector("[data-testid=shell-exit-text]")?.textContent ?? null;'),
        'the end banner',
      );
      assert.equal(text, 'The shell exited with code 3.');
      await app.execute('[...document.querySelectorAll("button")].find((b) => b.textContent === "Restart shell").click();');
      await app.waitFor(async () => (await app.execute('return document.querySelector("[data-testid=shell-exit-banner]");')) === null, 'the banner to go');
      await d.waitForPrompt(survivor);
      await d.focusPane(survivor);
      await d.run(survivor, 'echo again');
      assert.ok((await d.lines(survivor)).includes('again'));
    });
  });
}
