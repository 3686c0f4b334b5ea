// The application menu, Ctrl+Tab, the settings window and restart in the real application:
// the GTK menu is driven with xdotool under Xvfb (pointer click on the menu bar, then keys in
// the open menu), pages are read through WebDriver's window handles.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import {
  binary,
  closeWindowTool,
  descendantsOf,
  ensureDisplay,
  startPendra,
  stopDisplay,
} from './harness.mjs';

after(() => stopDisplay());

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A process has ended once it is gone or a zombie. It can go between two looks at /proc, so a
// status file that vanishes while it is read counts as gone.
function hasEnded(pid) {
  try {
    return /^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ESRCH') return true;
    throw error;
  }
}

async function xdotool(...args) {
  execFileSync('xdotool', args, {
    env: { ...process.env, DISPLAY: await ensureDisplay() },
  });
}

// Shown top-level X windows titled `title`: [{id, x, y, width, height}].
async function xWindows(title) {
  const tree = execFileSync('xwininfo', ['-root', '-children'], {
    env: { ...process.env, DISPLAY: await ensureDisplay() },
    encoding: 'utf8',
  });
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)".*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/gm)]
    .filter((m) => m[2] === title && Number(m[3]) > 10 && Number(m[4]) > 10)
    .map((m) => ({
      id: m[1],
      width: Number(m[3]),
      height: Number(m[4]),
      x: Number(m[5]),
      y: Number(m[6]),
    }));
}

// Whether the X window is mapped (a hidden GTK window stays in the tree, unmapped).
async function viewable(id) {
  const info = execFileSync('xwininfo', ['-id', id], {
    env: { ...process.env, DISPLAY: await ensureDisplay() },
    encoding: 'utf8',
  });
  return /Map State: IsViewable/.test(info);
}

// WebDriver handles by window label.
async function handlesByLabel(app) {
  const found = {};
  const current = await app.call('GET', '/window');
  for (const handle of await app.call('GET', '/window/handles')) {
    await app.call('POST', '/window', { handle });
    const label = await app.execute(
      'return window.__PENDRA__ ? window.__PENDRA__.windowLabel : null',
    );
    if (label) found[label] = handle;
  }
  await app.call('POST', '/window', { handle: current });
  return found;
}

async function inWindow(app, handle, script, args = []) {
  await app.call('POST', '/window', { handle });
  return app.execute(script, args);
}

const RECORD = `window.__menuActions = [];
  window.__tabKeys = [];
  window.addEventListener('keydown', (e) => { if (e.key === 'Tab') window.__tabKeys.push(e.key); }, true);
  return window.__PENDRA__.listen('menu-action', (e) => window.__menuActions.push(e.payload)).then(() => true);`;

// Picks an item of the menu bar of the X window: a click on the first submenu opens the bar,
// Right moves along the submenus, Down walks the items, Return picks.
async function pickMenuItem(window, submenuIndex, itemIndex) {
  await xdotool('mousemove', '--sync', String(window.x + 12), String(window.y + 10));
  await xdotool('click', '1');
  await sleep(300);
  for (let i = 0; i < submenuIndex; i++) await xdotool('key', 'Right');
  for (let i = 0; i <= itemIndex; i++) await xdotool('key', 'Down');
  await xdotool('key', 'Return');
}

test('a menu item and Ctrl+Tab reach the focused main window only, and the page sees no Ctrl+Tab', async () => {
  const app = await startPendra();
  try {
    const made = await app.invoke('plugin:webview|create_webview_window', {
      options: {
        label: 'main-2',
        url: 'index.html',
        title: 'second',
        width: 700,
        height: 500,
        x: 500,
        y: 300,
      },
    });
    assert.deepEqual(made, { ok: true, value: null });
    const [second] = await app.waitFor(async () => {
      const found = await xWindows('second');
      return found.length ? found : null;
    }, 'the second window');
    const handles = await app.waitFor(async () => {
      const found = await handlesByLabel(app);
      if (!found['main-2']) return null;
      const ready = await inWindow(
        app,
        found['main-2'],
        'return document.readyState === "complete"',
      );
      return ready ? found : null;
    }, 'the second page');
    for (const label of ['main', 'main-2']) {
      await app.call('POST', '/window', { handle: handles[label] });
      assert.equal(
        await app.executeAsync(
          `const done = arguments[0]; (() => { ${RECORD} })().then(done, (e) => done(String(e)));`,
        ),
        true,
      );
    }
    const actions = async (label) => inWindow(app, handles[label], 'return window.__menuActions');

    // View, Find… in the second window, which has the focus.
    await xdotool('windowfocus', '--sync', second.id);
    await pickMenuItem(second, 3, 0);
    await app.waitFor(
      async () => (await actions('main-2')).length === 1,
      'the action in the second window',
    );
    assert.deepEqual(await actions('main-2'), ['search']);
    assert.deepEqual(await actions('main'), []);

    // Ctrl+Tab and Ctrl+Shift+Tab go the same way, and the page never sees the keys.
    await xdotool('key', 'ctrl+Tab');
    await xdotool('key', 'ctrl+shift+Tab');
    await app.waitFor(async () => (await actions('main-2')).length === 3, 'the tab actions');
    assert.deepEqual(await actions('main-2'), ['search', 'next_tab', 'prev_tab']);
    assert.deepEqual(await inWindow(app, handles['main-2'], 'return window.__tabKeys'), []);
    // Tab alone is the page's.
    await xdotool('key', 'Tab');
    await app.waitFor(
      async () => (await inWindow(app, handles['main-2'], 'return window.__tabKeys')).length === 1,
      'Tab in the page',
    );
    // Quit pendra with a main window in front goes to that window's shell, which decides: with
    // nothing running it closes that window, and the other main window hears nothing.
    await pickMenuItem(second, 0, 2);
    await app.waitFor(
      async () => !(await app.call('GET', '/window/handles')).includes(handles['main-2']),
      'the second window to close',
    );
    assert.deepEqual(await actions('main'), []);
  } finally {
    await app.close();
  }
});

test('the settings window is made once, hides on its close button and comes back with its page', async () => {
  const app = await startPendra();
  try {
    assert.deepEqual(await app.invoke('open_settings_window'), {
      ok: true,
      value: null,
    });
    const [settings] = await app.waitFor(async () => {
      const found = await xWindows('Settings');
      return found.length ? found : null;
    }, 'the settings window');
    assert.deepEqual(await app.invoke('open_settings_window'), {
      ok: true,
      value: null,
    });
    await sleep(300);
    assert.equal((await xWindows('Settings')).length, 1, 'one settings window');
    assert.equal(settings.width, 560);

    const handles = await app.waitFor(async () => {
      const found = await handlesByLabel(app);
      return found['settings-window'] ? found : null;
    }, 'the settings page');
    // A mark in the page: it survives only if the page is not loaded anew.
    await inWindow(app, handles['settings-window'], 'window.__mark = 42; return true');
    assert.equal(
      await inWindow(app, handles['settings-window'], 'return location.hash'),
      '#settings',
    );

    execFileSync(closeWindowTool(), [settings.id], {
      env: { ...process.env, DISPLAY: await ensureDisplay() },
    });
    await app.waitFor(async () => !(await viewable(settings.id)), 'the settings window to hide');
    assert.equal((await xWindows('Settings')).length, 1, 'hidden, not destroyed');

    assert.deepEqual(await app.invoke('open_settings_window'), {
      ok: true,
      value: null,
    });
    await app.waitFor(async () => viewable(settings.id), 'the settings window to show again');
    assert.equal(await inWindow(app, handles['settings-window'], 'return window.__mark'), 42);

    assert.deepEqual(await app.invoke('close_settings_window'), {
      ok: true,
      value: null,
    });
    await app.waitFor(
      async () => !(await viewable(settings.id)),
      'close_settings_window to hide it',
    );
  } finally {
    await app.close();
  }
});

test('restart_app starts the same executable with the same arguments and ends with status 0', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'pendra-restart-'));
  const record = join(folder, 'started');
  // Stands in for the executable so the test learns the arguments and the new process id; it
  // starts pendra as a user would (no WebDriver can drive the new instance).
  const script = join(folder, 'pendra-again');
  writeFileSync(
    script,
    `#!/bin/sh\necho "$$ $*" > "${record}"\nexec "${binary}" --data-dir "${join(folder, 'webview')}"\n`,
  );
  chmodSync(script, 0o755);
  let newPid = null;
  const app = await startPendra({ args: ['--restart-executable', script] });
  try {
    const oldPid = await app.waitFor(() => {
      const found = execFileSync('pgrep', ['-f', `restart-executable ${script}`], {
        encoding: 'utf8',
      }).trim();
      return found.split('\n')[0] || null;
    }, 'the first instance');
    // The answer never comes: the process ends during the call.
    app.invoke('restart_app').catch(() => {});
    await app.waitFor(() => existsSync(record), 'the new process');
    const [pid, ...args] = readFileSync(record, 'utf8').trim().split(' ');
    newPid = Number(pid);
    assert.deepEqual(args.slice(-2), ['--restart-executable', script], 'the same arguments');
    assert.ok(args.includes('--automation'));
    await app.waitFor(() => hasEnded(oldPid), 'the old instance to end');
    // The new instance has its window and a terminal with a live shell.
    await app.waitFor(async () => (await xWindows('pendra')).length > 0, 'the new window', 30000);
    await app.waitFor(
      () => descendantsOf(newPid).some((p) => /^(bash|zsh|fish)$/.test(p.name)),
      'the shell of the new instance',
      30000,
    );
  } finally {
    if (newPid) {
      try {
        process.kill(newPid, 'SIGTERM');
      } catch {
        // gone
      }
    }
    await app.close();
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a restart whose executable cannot start is an error and the application runs on', async () => {
  const app = await startPendra({
    args: ['--restart-executable', '/nonexistent/pendra'],
  });
  try {
    assert.deepEqual(await app.invoke('restart_app'), {
      ok: false,
      error: 'failed to restart app: No such file or directory (os error 2)',
    });
    assert.deepEqual(await app.invoke('open_settings_window'), {
      ok: true,
      value: null,
    });
  } finally {
    await app.close();
  }
});
