// A desktop drag with the real pointer (XTest through xdotool) from the small GTK drag source in
// fixtures/drag_source.c to a point on the screen. The source reports what its drag does, so the
// drop is let go only once the drag has started, and a drop that went nowhere says so.
import { execFileSync } from 'node:child_process';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Follows the drag source's report lines ("ready", "drag-begin", "drag-action N", ...). */
export function watchDragSource(source) {
  const events = [];
  let buffered = '';
  source.stdout.on('data', (chunk) => {
    buffered += String(chunk);
    const lines = buffered.split('\n');
    buffered = lines.pop();
    events.push(...lines.filter(Boolean));
  });
  return events;
}

async function until(check, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return true;
    await sleep(25);
  }
  return check();
}

/**
 * Presses on the source at `from`, moves to `to` in steps and lets go there. A drag the source
 * never started (its press and first moves came before it was ready to see them) is tried again;
 * a drop that ended anywhere but in an accepting window fails with the source's report.
 */
export async function dragTo({ env, events, from, to, attempts = 3 }) {
  const xdo = (...args) => execFileSync('xdotool', args.map(String), { env });
  for (let attempt = 1; ; attempt++) {
    events.length = 0;
    xdo('mousemove', from.x, from.y);
    await sleep(100);
    xdo('mousedown', 1);
    const steps = 12;
    for (let i = 1; i <= steps; i++) {
      xdo('mousemove', Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
      await sleep(60);
      // Nothing is dragged until the source says so: it may be slow to see the press.
      if (i === 2) await until(() => events.includes('drag-begin'), 5000);
    }
    if (!events.includes('drag-begin')) {
      xdo('mouseup', 1);
      if (attempt < attempts) continue;
      throw new Error(`the drag never started: ${JSON.stringify(events)}`);
    }
    // A last small move over the target, so its answer for this very spot comes before the drop.
    await sleep(200);
    xdo('mousemove', to.x + 1, to.y);
    await sleep(100);
    xdo('mousemove', to.x, to.y);
    await sleep(300);
    xdo('mouseup', 1);
    await until(() => events.includes('drag-end'), 10000);
    if (events.some((line) => line.startsWith('drag-failed')) || !events.includes('drag-end'))
      throw new Error(`the drop did not happen: ${JSON.stringify(events)}`);
    return;
  }
}
