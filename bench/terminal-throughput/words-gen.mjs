#!/usr/bin/env node
// Lines of words in scripts whose letters are outside the engine's simple set (Cyrillic,
// Greek, Hebrew, Arabic, Thai, Devanagari), with some ASCII between them, as a program
// printing text in those languages would: a stream for bench.mts and run.sh (--dir).
//   node words-gen.mjs --out DIR [--mib N]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? (process.argv[at + 1] ?? fallback) : fallback;
}

const out = option("out");
if (out === undefined) {
  console.error("usage: node words-gen.mjs --out DIR [--mib N]");
  process.exit(2);
}
const mib = Number(option("mib", "16"));
if (!(mib > 0)) {
  console.error(`--mib wants a positive number, got ${option("mib")}`);
  process.exit(2);
}

const WORDS = [
  "привет",
  "мир",
  "терминал",
  "строка",
  "курсор",
  "ошибка",
  "файл",
  "данные",
  "Ελληνικά",
  "γράμμα",
  "οθόνη",
  "שלום",
  "עולם",
  "مرحبا",
  "ملف",
  "ภาษาไทย",
  "กินข้าว",
  "नमस्ते",
  "हिन्दी",
  "ok",
  "data",
  "line",
  "42",
];

// A fixed seed: every run makes the same bytes.
let seed = 1;
function next() {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return seed >>> 8;
}

const parts = [];
let size = 0;
while (size < mib * 1024 * 1024) {
  const words = [];
  for (let k = 0; k < 12; k++) words.push(WORDS[next() % WORDS.length]);
  const line = Buffer.from(`${words.join(" ")}\r\n`);
  parts.push(line);
  size += line.length;
}
mkdirSync(out, { recursive: true });
const file = join(out, "g-words.bin");
writeFileSync(file, Buffer.concat(parts));
console.log(`${file}: ${size} bytes`);
