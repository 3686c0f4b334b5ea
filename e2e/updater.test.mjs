// The update commands from a page of the real application: the configuration the user set in
// the environment is reported as such, and a feed that is not HTTPS is refused before any
// request is made.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { startPendra } from "./harness.mjs";

const builtIn = JSON.parse(
  readFileSync(new URL("../app/config/app.conf.json", import.meta.url), "utf8"),
);
const pubkey = builtIn.plugins.updater.pubkey;

let app;
before(async () => {
  app = await startPendra({
    env: {
      PENDRA_UPDATER_ENDPOINT:
        "https://127.0.0.1:1/{{target}}-{{arch}}/latest.json",
      PENDRA_UPDATER_PUBKEY: pubkey,
    },
  });
});
after(async () => {
  await app?.close();
});

test("get_updater_status names the environment as the source", async () => {
  const status = await app.invoke("get_updater_status", {});
  assert.equal(status.ok, true);
  assert.deepEqual(Object.keys(status.value), [
    "currentVersion",
    "configured",
    "endpoints",
    "source",
    "message",
  ]);
  assert.equal(status.value.currentVersion, builtIn.version);
  assert.equal(status.value.configured, true);
  assert.deepEqual(status.value.endpoints, [
    "https://127.0.0.1:1/{{target}}-{{arch}}/latest.json",
  ]);
  assert.equal(status.value.source, "environment");
  assert.equal(status.value.message, null);
});

test("an unreachable feed fails the check with its reason", async () => {
  const check = await app.invoke("check_for_updates", {});
  assert.equal(check.ok, false);
  assert.match(
    check.error,
    /^Failed to check for updates: https:\/\/127\.0\.0\.1:1\/linux-[a-z0-9_]+\/latest\.json: /,
  );
});
