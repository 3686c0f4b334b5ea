// The settings window, quick settings and the welcome guide in the real application. The
// settings page runs in a second window made the way the native settings window will make it
// (a window labelled "settings-…" showing index.html#settings); what the main window's
// terminal draws is read back from screenshots.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startPendra } from "./harness.mjs";
import { decodePng } from "./png.mjs";

const SETTINGS_FILE = ".local/share/com.pendra.app/settings.json";
const PENDRA_BG = [0x25, 0x1c, 0x1a];
const DRACULA_BG = [0x28, 0x2a, 0x36];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

mkdirSync("e2e/artifacts", { recursive: true });

let app;
let mainHandle;
let settingsHandle;

before(async () => {
  app = await startPendra({ welcomeGuide: true });
  await app.waitFor(
    () => app.execute("return Boolean(window.__pendraShell);"),
    "the workspace shell",
    30000,
  );
  mainHandle = await app.call("GET", "/window");
});

after(async () => {
  await app?.close();
});

const onMain = () => app.call("POST", "/window", { handle: mainHandle });
const onSettings = () =>
  app.call("POST", "/window", { handle: settingsHandle });
const exists = (css) =>
  app.execute("return Boolean(document.querySelector(arguments[0]));", [css]);
const clickCss = (css) =>
  app.execute("document.querySelector(arguments[0]).click();", [css]);
const pressButton = (text) =>
  app.execute(
    'const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]); if (!b) throw new Error("no button " + arguments[0]); b.click();',
    [text],
  );
const atPrompt = () =>
  app.execute("return Boolean(window.__pendraTest?.isAtPrompt());");

/** The grid's box, the cell size and the cursor cell of the main window's terminal. */
async function terminalGeometry() {
  const [left, top, cellWidth, cellHeight] = await app.execute(
    'const c = document.querySelector("[data-testid=terminal-pane] canvas"); const r = c.getBoundingClientRect(); return [r.left, r.top, Number(c.dataset.cellWidth), Number(c.dataset.cellHeight)];',
  );
  const { rows, cols } = await app.execute(
    "return window.__pendraTest.size();",
  );
  const cursor = await app.execute("return window.__pendraTest.cursor();");
  return {
    left,
    top,
    width: cellWidth * cols,
    height: cellHeight * rows,
    cellWidth,
    cellHeight,
    cursor,
  };
}

const near = (a, b, tolerance = 6) =>
  a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

/** The colour drawn near the terminal's bottom-right corner, where no text is. */
async function terminalBackground() {
  const g = await terminalGeometry();
  const png = decodePng(await app.screenshot());
  return png
    .at(Math.round(g.left + g.width - 6), Math.round(g.top + g.height - 6))
    .slice(0, 3);
}

/** Pixels of the cursor's (empty) cell that stand out from the Pendra background. */
async function cursorInk() {
  const g = await terminalGeometry();
  const png = decodePng(await app.screenshot());
  let ink = 0;
  const x0 = Math.round(g.left + g.cursor.col * g.cellWidth);
  const y0 = Math.round(g.top + g.cursor.row * g.cellHeight);
  for (let y = y0; y < y0 + Math.floor(g.cellHeight); y++)
    for (let x = x0; x < x0 + Math.floor(g.cellWidth); x++)
      if (!near(png.at(x, y).slice(0, 3), PENDRA_BG, 60)) ink++;
  return { ink, cell: Math.floor(g.cellHeight) * Math.floor(g.cellWidth) };
}

/** Sets a range or number input the way a user's change does (React hears "input"). */
const setInputValue = (css, value) =>
  app.execute(
    `const el = document.querySelector(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event('input', { bubbles: true }));
     el.dispatchEvent(new Event('change', { bubbles: true }));`,
    [css, value],
  );

test("the first start shows the welcome guide; closing it marks it completed", async () => {
  await app.waitFor(
    () => exists("[data-testid=onboarding-guide]"),
    "the welcome guide",
    15000,
  );
  const title = await app.execute(
    'return document.querySelector("[data-testid=onboarding-step-title]").textContent;',
  );
  assert.equal(title, "Welcome");
  await pressButton("Next");
  await pressButton("Next");
  await pressButton("Next");
  const ai = await app.execute(
    'return document.querySelector("[data-testid=onboarding-guide]").textContent;',
  );
  assert.doesNotMatch(ai, /OS keychain, never on disk/);
  await clickCss("[data-testid=onboarding-guide] button[aria-label=Close]");
  await app.waitFor(
    async () => !(await exists("[data-testid=onboarding-guide]")),
    "the guide to close",
  );
  assert.equal(
    await app.execute(
      'return localStorage.getItem("pendra-onboarding-complete-v1");',
    ),
    "true",
  );
  await app.waitFor(atPrompt, "the first prompt", 30000);
});

test("theme and font size changed in the settings window redraw the main terminal at once", async () => {
  assert.ok(
    near(await terminalBackground(), PENDRA_BG),
    "the terminal starts in the Pendra theme",
  );
  const before = await terminalGeometry();

  const made = await app.invoke("plugin:webview|create_webview_window", {
    options: {
      label: "settings-window",
      url: "index.html#settings",
      title: "Settings",
      width: 720,
      height: 900,
    },
  });
  assert.equal(made.ok, true, JSON.stringify(made));
  settingsHandle = await app.waitFor(async () => {
    const handles = await app.call("GET", "/window/handles");
    return handles.find((h) => h !== mainHandle);
  }, "the settings window");
  await onSettings();
  await app.waitFor(
    () => exists("[data-testid=settings-window]"),
    "the settings view",
    20000,
  );
  // The settings window shows no guide of its own; it opens on the General tab.
  assert.equal(await exists("[data-testid=onboarding-guide]"), false);
  assert.deepEqual(
    await app.execute(
      'return [...document.querySelectorAll("[role=tab]")].map((t) => t.textContent);',
    ),
    ["General", "Graphics", "AI Tools", "Account"],
  );
  assert.equal(
    await app.execute(
      'return document.querySelector("[role=tab][aria-selected=true]").textContent;',
    ),
    "General",
  );

  await clickCss("[data-theme-id=dracula]");
  await setInputValue("[data-testid=font-size-slider]", "20");
  writeFileSync("e2e/artifacts/settings-window.png", await app.screenshot());

  await onMain();
  await app.waitFor(
    async () => near(await terminalBackground(), DRACULA_BG),
    "the Dracula background",
    15000,
  );
  await app.waitFor(
    async () => (await terminalGeometry()).cellHeight > before.cellHeight + 2,
    "the larger font",
    15000,
  );
  writeFileSync(
    "e2e/artifacts/settings-main-dracula.png",
    await app.screenshot(),
  );
  const saved = JSON.parse(readFileSync(join(app.home, SETTINGS_FILE), "utf8"));
  assert.equal(saved.theme, "dracula");
  assert.equal(saved.fontSize, 20);
});

test("export, reset and import bring the settings back", async () => {
  await onSettings();
  // The exported file as the page's download would save it.
  await app.execute(`
    window.__exported = null;
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => { blob.text().then((t) => (window.__exported = t)); return create(blob); };
    HTMLAnchorElement.prototype.click = function () {};
  `);
  await pressButton("Export");
  const exported = await app.waitFor(
    () => app.execute("return window.__exported;"),
    "the exported file",
  );
  const document = JSON.parse(exported);
  assert.equal(document.theme, "dracula");
  assert.equal(document.fontSize, 20);
  assert.equal("aiApiKey" in document, false, "the export holds no AI key");

  await pressButton("Reset to Defaults");
  await onMain();
  await app.waitFor(
    async () => near(await terminalBackground(), PENDRA_BG),
    "the default theme after the reset",
    15000,
  );

  await onSettings();
  // A file with one bad value and one unknown key besides the exported ones.
  const file = JSON.stringify({ ...document, padding: "wide", sparkle: true });
  await app.execute(
    `const input = document.querySelector('[data-testid=settings-import]');
     const data = new DataTransfer();
     data.items.add(new File([arguments[0]], 'pendra-settings.json', { type: 'application/json' }));
     input.files = data.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
    [file],
  );
  const line = await app.waitFor(
    () =>
      app.execute(
        'return document.querySelector("[data-testid=settings-import-result]")?.textContent ?? null;',
      ),
    "the import result",
  );
  assert.match(
    line,
    /Not imported: padding: "wide" has the wrong type; sparkle: not a setting\./,
  );
  await onMain();
  await app.waitFor(
    async () => near(await terminalBackground(), DRACULA_BG),
    "the imported theme",
    15000,
  );
  const saved = JSON.parse(readFileSync(join(app.home, SETTINGS_FILE), "utf8"));
  assert.equal(saved.fontSize, 20);
  assert.equal(saved.padding, 8, "the bad value kept the setting as it was");
});

test("quick settings change the cursor style in the terminal", async () => {
  await onMain();
  // Back to the Pendra colours for a known cursor colour, without blinking, as a block.
  await app.execute("window.__pendraShell.operations.openQuickSettings();");
  await app.waitFor(
    () => exists("[data-dialog-id=quick-settings]"),
    "the quick settings dialog",
  );
  assert.equal(
    await app.execute(
      "return document.activeElement?.dataset.actionId ?? null;",
    ),
    "apply",
  );
  await app.execute(
    `const set = (id, value) => { const el = document.querySelector('[data-field-id="' + id + '"]');
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, value);
       el.dispatchEvent(new Event('change', { bubbles: true })); };
     set('theme', 'pendra'); set('cursorStyle', 'block');
     document.querySelector('[data-field-id="cursorBlink"]').click();`,
  );
  await clickCss("[data-action-id=apply]");
  await app.waitFor(
    async () => !(await exists("[data-dialog-id=quick-settings]")),
    "the dialog to close",
  );
  await app.execute(
    'window.dispatchEvent(new Event("pendra-focus-terminal"));',
  );
  await app.waitFor(
    async () => near(await terminalBackground(), PENDRA_BG),
    "the Pendra theme again",
    15000,
  );
  await sleep(300);
  const block = await cursorInk();

  await app.execute("window.__pendraShell.operations.openQuickSettings();");
  await app.waitFor(
    () => exists("[data-dialog-id=quick-settings]"),
    "the quick settings dialog",
  );
  await app.execute(
    `const el = document.querySelector('[data-field-id="cursorStyle"]');
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, 'bar');
     el.dispatchEvent(new Event('change', { bubbles: true }));`,
  );
  await clickCss("[data-action-id=apply]");
  await app.waitFor(
    async () => !(await exists("[data-dialog-id=quick-settings]")),
    "the dialog to close",
  );
  await app.execute(
    'window.dispatchEvent(new Event("pendra-focus-terminal"));',
  );
  const bar = await app.waitFor(
    async () => {
      const ink = await cursorInk();
      return ink.ink > 0 && ink.ink < block.ink / 2 ? ink : null;
    },
    "a bar cursor",
    10000,
  );
  writeFileSync(
    "e2e/artifacts/quick-settings-bar-cursor.png",
    await app.screenshot(),
  );
  assert.ok(
    block.ink > block.cell / 2,
    `the block cursor fills its cell (${block.ink} of ${block.cell})`,
  );
  assert.ok(
    bar.ink < block.ink / 2,
    `the bar is thinner (${bar.ink} against ${block.ink})`,
  );
  const saved = JSON.parse(readFileSync(join(app.home, SETTINGS_FILE), "utf8"));
  assert.equal(saved.cursorStyle, "bar");
  assert.equal(saved.cursorBlink, false);
});

test('"Show Welcome Guide" in the settings window opens the guide in the main window', async () => {
  await onSettings();
  await pressButton("Show Welcome Guide");
  assert.equal(
    await app.execute(
      'return Boolean([...document.querySelectorAll("button")].find((b) => b.textContent === "Opening..."));',
    ),
    true,
  );
  assert.equal(
    await exists("[data-testid=onboarding-guide]"),
    false,
    "the settings window shows no guide",
  );
  await onMain();
  await app.waitFor(
    () => exists("[data-testid=onboarding-guide]"),
    "the guide in the main window",
  );
  // It opens on the step it was closed on.
  assert.equal(
    await app.execute(
      'return document.querySelector("[data-testid=onboarding-step-title]").textContent;',
    ),
    "AI setup",
  );
  // Escape closes it and marks it completed like "Get started".
  await app.call("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: "\uE00C" },
          { type: "keyUp", value: "\uE00C" },
        ],
      },
    ],
  });
  await app.waitFor(
    async () => !(await exists("[data-testid=onboarding-guide]")),
    "the guide to close",
  );
  assert.equal(
    await app.execute(
      'return localStorage.getItem("pendra-onboarding-complete-v1");',
    ),
    "true",
  );
});

test("the second start shows no welcome guide", async () => {
  await app.restart();
  await app.waitFor(
    () => app.execute("return Boolean(window.__pendraShell);"),
    "the workspace shell",
    30000,
  );
  await app.waitFor(atPrompt, "the first prompt", 30000);
  await sleep(1000);
  assert.equal(await exists("[data-testid=onboarding-guide]"), false);
});
