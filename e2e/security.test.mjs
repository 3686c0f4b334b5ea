// The page's protections: the content security policy, the bridge only in the top frame of
// the application's own pages, navigation kept on the application's scheme, and the
// permission tables of the shell's commands.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

let app;
before(async () => {
  app = await startPendra();
});
after(async () => {
  await app?.close();
});

test('every page comes with a strict content security policy', async () => {
  const policy = await app.executeAsync(
    `const done = arguments[0];
     fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')));`,
  );
  for (const directive of [
    "default-src 'self'",
    "script-src 'self'",
    "object-src 'none'",
    "base-uri 'none'",
    "font-src 'self' data:",
    // The local model server, the three cloud model providers and the web service the build
    // names (remote access).
    "connect-src 'self' http://localhost:11434 http://127.0.0.1:11434 " +
      'https://api.anthropic.com https://api.openai.com https://us-south.ml.cloud.ibm.com ' +
      'https://pendra.dev wss://pendra.dev',
  ]) {
    assert.ok(policy.split('; ').includes(directive), `${directive} in ${policy}`);
  }
  // The policy is in force: an injected inline script and eval do not run.
  const ran = await app.executeAsync(
    `const done = arguments[0];
     const script = document.createElement('script');
     script.textContent = 'window.__injected = true';
     document.body.appendChild(script);
     let evaluated = false;
     try { evaluated = eval('true'); } catch (error) { evaluated = String(error.name); }
     setTimeout(() => done({ injected: window.__injected === true, evaluated }), 100);`,
  );
  assert.deepEqual(ran, { injected: false, evaluated: 'EvalError' });
});

// What the native side answers a message that does not carry the page's bridge token.
const refused = JSON.stringify({ err: "the bridge refused a message that did not come from the page's own script" });

test('an injected frame gets no bridge and cannot call commands', async () => {
  const frames = await app.executeAsync(
    `const done = arguments[0];
     const kinds = [
       ['srcdoc', (f) => { f.srcdoc = '<p>frame</p>'; }],
       ['about:blank', (f) => { f.src = 'about:blank'; }],
       ['same-origin page', (f) => { f.src = '/index.html'; }],
     ];
     const results = {};
     (async () => {
       for (const [name, setUp] of kinds) {
         const frame = document.createElement('iframe');
         const loaded = new Promise((resolve) => { frame.onload = resolve; });
         setUp(frame);
         document.body.appendChild(frame);
         await Promise.race([loaded, new Promise((r) => setTimeout(r, 3000))]);
         const w = frame.contentWindow;
         const handler = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.pendra;
         let posted = 'no handler';
         if (handler) {
           posted = await handler
             .postMessage({ token: 'guessed', cmd: 'plugin:app|version', args: '{}' })
             .then((reply) => (typeof reply === 'string' ? reply : JSON.stringify(reply)), (error) => 'rejected: ' + error);
         }
         results[name] = { bridge: typeof w.__PENDRA__, posted };
         frame.remove();
       }
       done(results);
     })();`,
  );
  for (const [name, result] of Object.entries(frames)) {
    assert.equal(result.bridge, 'undefined', `${name}: no bridge in the frame`);
    assert.equal(result.posted, refused, name);
  }
});

test('the main window may call its granted shell commands and no others', async () => {
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.6.2' });
  assert.deepEqual(await app.invoke('plugin:window|set_title', { title: 'x' }), {
    ok: false,
    error: 'Command plugin:window|set_title not allowed by ACL',
  });
  assert.deepEqual(await app.invoke('plugin:updater|check'), {
    ok: false,
    error: 'Command plugin:updater|check not allowed by ACL',
  });
  // Regression: under WebDriver (--automation) the access check let every page call the
  // "automation" facility past the permission tables. The mode grants a page nothing.
  assert.deepEqual(await app.invoke('plugin:automation|stream', { bytes: 1, chunk: 1 }), {
    ok: false,
    error: 'Command plugin:automation|stream not allowed by ACL',
  });
  assert.deepEqual(await app.invoke('plugin:http|fetch', { clientConfig: { url: 'http://localhost:8080/' } }), {
    ok: false,
    error: 'url not allowed on the configured scope: http://localhost:8080/',
  });
  // Events go through the shell's listen and emit commands.
  const event = await app.executeAsync(
    `const done = arguments[0];
     const bridge = window.__PENDRA__;
     bridge
       .listen('e2e-ping', (e) => done(e.payload))
       .then(() => bridge.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 7 } }))
       .catch((error) => done({ error: String(error) }));`,
  );
  assert.deepEqual(event, { n: 7 });
});

test('navigation stays on the application; another origin gets no bridge', async () => {
  const stayed = await app.executeAsync(
    `const done = arguments[0];
     const opened = window.open('https://example.com/', '_blank');
     location.href = 'https://example.com/';
     setTimeout(() => done({ href: location.href, opened: opened === null }), 500);`,
  );
  assert.deepEqual(stayed, { href: 'pendra://app/index.html', opened: true });

  await app.navigate('about:blank');
  const elsewhere = await app.executeAsync(
    `const done = arguments[0];
     const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pendra;
     const bridge = typeof window.__PENDRA__;
     if (!handler) done({ bridge, posted: 'no handler' });
     else handler.postMessage({ token: 'guessed', cmd: 'plugin:app|version', args: '{}' })
       .then((reply) => done({ bridge, posted: typeof reply === 'string' ? reply : JSON.stringify(reply) }), (error) => done({ bridge, posted: 'rejected: ' + error }));`,
  );
  assert.equal(elsewhere.bridge, 'undefined');
  assert.ok(elsewhere.posted === 'no handler' || elsewhere.posted === refused, elsewhere.posted);
});
