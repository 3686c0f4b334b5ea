// A process's memory by kind, read from /proc/<pid>/smaps: what its own heap, its other
// anonymous mappings (thread arenas, the script engine's heap, software GL's buffers), shared
// memory segments, GL libraries and files hold, as PSS and as private dirty pages (the pages it
// wrote that no other process maps).
import { readFileSync } from "node:fs";

export const KINDS = ["heap", "anon", "stack", "shmem", "gl", "libs", "files"];

/** The kind of one mapping, from its name (the text after the inode, empty for anonymous). */
export function kindOf(name) {
  if (name === "[heap]") return "heap";
  if (name === "" || name.startsWith("[anon")) return "anon";
  if (name.startsWith("[stack")) return "stack";
  if (name.startsWith("[")) return "libs"; // [vdso], [vvar], [vsyscall]
  if (/^\/(memfd:|SYSV|dev\/shm\/|dev\/zero)/.test(name)) return "shmem";
  if (
    /\/dri\/|\/dev\/dri|libLLVM|libGL|libEGL|libgbm|libglapi|mesa_shader_cache/.test(
      name,
    )
  )
    return "gl";
  if (
    /\.so(\.|$| )/.test(name) ||
    /\/(WebKitWebProcess|WebKitNetworkProcess)$/.test(name)
  )
    return "libs";
  return "files";
}

/** Parses smaps text into {kind: {pss, dirty}} (KiB), plus the largest anonymous mappings. */
export function parseSmaps(text) {
  const byKind = Object.fromEntries(
    KINDS.map((kind) => [kind, { pss: 0, dirty: 0 }]),
  );
  const anonymous = [];
  let current = null;
  let size = 0;
  for (const line of text.split("\n")) {
    const header = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (header) {
      current = {
        kind: kindOf(header[1].trim()),
        name: header[1].trim(),
        pss: 0,
        dirty: 0,
      };
      continue;
    }
    if (!current) continue;
    const field = /^(\w+):\s+(\d+) kB/.exec(line);
    if (!field) continue;
    const [, key, value] = field;
    if (key === "Size") size = Number(value);
    if (key === "Pss") {
      current.pss = Number(value);
      byKind[current.kind].pss += current.pss;
    } else if (key === "Private_Dirty") {
      current.dirty = Number(value);
      byKind[current.kind].dirty += current.dirty;
      if (current.kind === "anon" && current.dirty > 0)
        anonymous.push({ size, dirty: current.dirty });
    }
  }
  anonymous.sort((a, b) => b.dirty - a.dirty);
  return { byKind, anonymous };
}

/** The kinds of one process, or null when it has gone. */
export function kinds(pid) {
  try {
    return parseSmaps(readFileSync(`/proc/${pid}/smaps`, "utf8"));
  } catch {
    return null;
  }
}
