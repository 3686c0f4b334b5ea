// Writing text on a terminal screen: one cluster, a code point, or whole runs of ASCII
// bytes and of code points that are clusters of their own, each with the same effect as
// writing its characters one by one (wrapping, wide characters, combining marks, insert mode).

import {
  BufferLine,
  CLUSTER_FLAG,
  CONTINUATION_CONTENT,
  URL_FLAG,
  WIDE_PAD_FLAG,
  WORDS_PER_CELL,
  clusterContent,
  clusterIdOf,
  codePointOf,
  contentOf,
  widthOf,
  withClusterId,
} from './BufferLine';
import {
  addEmojiPresentation,
  codePointWidth,
  isEmojiPresentation,
  isZeroWidthCodePoint,
} from './cellWidth';
import {
  CONJUNCT_CONSONANT,
  CONJUNCT_EXTEND,
  CONJUNCT_LINKER,
  EXTENDER,
  LETTER,
  MAX_CELL_CODE_POINTS,
  PICTOGRAPH,
  REGIONAL,
  SPACING,
  isJoiningMark,
  letterClass,
  LONE_LETTER,
  runWidth,
  simpleWidth,
} from './graphemes';
import type { ClusterTable } from './ClusterTable';
import type { RingList } from './RingList';
import { LINE_DRAWING_CODE_POINTS } from './lineDrawing';
import { simpleCodePointAt, wholeCodePointAt } from './utf8';
import { ScreenEditor } from './ScreenEditor';

export abstract class ScreenWriter extends ScreenEditor {
  // ---- writing ----------------------------------------------------------------------------

  /** Writes one grapheme cluster at the cursor. */
  writeChar(text: string): void {
    const mapped = addEmojiPresentation(
      this.mapChar(keepCellCodePoints(text, MAX_CELL_CODE_POINTS)),
    );
    const cp = mapped.codePointAt(0) ?? 0x20;
    if (mapped.length === (cp > 0xffff ? 2 : 1)) {
      const width = codePointWidth(cp);
      if (width === 0) this.appendZeroWidth(mapped);
      else this.put(contentOf(cp, width), width, false);
      return;
    }
    if (this.clusters.needsCompaction) this.compactClusters();
    this.writeClusterId(this.clusters.intern(mapped), mapped);
  }

  /**
   * Writes code points [from, to) as one cluster of several code points. Same effect as
   * `writeChar` with their text; a cluster seen before is not built or measured again.
   */
  writeCluster(cps: ArrayLike<number>, from: number, to: number): void {
    const base = cps[from] as number;
    if (base >= 0x60 && base <= 0x7e && this.activeSetIsLineDrawing()) {
      let text = '';
      for (let k = from; k < to; k++) text += String.fromCodePoint(cps[k] as number);
      this.writeChar(text);
      return;
    }
    // Marks alone (what follows a character written before them) only join the previous
    // cell: they get no entry of their own, which would be most of the table's new entries
    // in text of many different marks.
    let visible = from;
    while (visible < to && isZeroWidthCodePoint(cps[visible] as number)) visible++;
    if (visible === to) {
      this.appendMarks(cps, from, to);
      return;
    }
    this.writeClusterId(this.internCodePoints(cps, from, to), null);
  }

  /**
   * Zero-width code points [from, to) for the previous cell. When that cell holds a single
   * code point the joined cluster is found from code points like any other.
   */
  private appendMarks(cps: ArrayLike<number>, from: number, to: number): void {
    const line = this.row(this.cursor.row);
    const target = this.zeroWidthTarget(line);
    const content = line.content(target);
    if (content & CLUSTER_FLAG || widthOf(content) === 0) {
      let text = '';
      for (let k = from; k < to; k++) text += String.fromCodePoint(cps[k] as number);
      this.appendZeroWidth(text);
      return;
    }
    this.joinCell(line.data, line.base + target * WORDS_PER_CELL, cps, from, to);
    if (target >= line.used) line.used = target + 1;
    this.dirty = true;
  }

  /**
   * Joins zero-width code points [from, to) to the cell whose first word is `data[at]`, which holds a
   * single code point that takes columns: the cluster of both is found from code points
   * like any other. Only the content word changes: the cell keeps its colours and its link.
   */
  private joinCell(
    data: Uint32Array,
    at: number,
    cps: ArrayLike<number>,
    from: number,
    to: number,
  ): void {
    const content = data[at] as number;
    const kept = Math.min(to - from, MAX_CELL_CODE_POINTS - 1);
    const joined = this.joined;
    joined[0] = codePointOf(content);
    for (let k = 0; k < kept; k++) joined[k + 1] = cps[from + k] as number;
    const joinedId = this.internCodePoints(joined, 0, kept + 1);
    data[at] = clusterContent(joinedId, widthOf(content)) | (content & URL_FLAG);
  }

  /** Scratch room for a base and the marks that join it. */
  private joined = new Uint32Array(MAX_CELL_CODE_POINTS);

  /**
   * The cell zero-width code points attach to: the last one written, which is under the
   * cursor when that write reached the right edge, else just left of it.
   */
  private zeroWidthTarget(line: BufferLine): number {
    let target = this.cursor.col;
    if (!this.cursorOnLastWrite && target > 0) target--;
    if (line.widthAt(target) === 0 && target > 0) target--;
    return target;
  }

  private writeClusterId(id: number, text: string | null): void {
    const width = this.clusters.width(id);
    if (width === 0) {
      this.appendZeroWidth(text ?? this.clusters.text(id));
      return;
    }
    const content = clusterContent(id, width);
    const emoji = width === 2 && this.clusters.isEmoji(id);
    if (!this.storeAwayFromEdge(content, width, emoji)) this.put(content, width, emoji);
  }

  /**
   * Writes one code point known to be a whole cluster of the given width that is neither an
   * emoji nor zero-width. Same effect as `writeChar` with its text.
   */
  writeCodePoint(cp: number, width: 1 | 2): void {
    const mapped =
      this.activeSetIsLineDrawing() && cp >= 0x60 && cp <= 0x7e
        ? (LINE_DRAWING_CODE_POINTS[cp - 0x60] as number)
        : cp;
    const content = contentOf(mapped, width);
    if (!this.storeAwayFromEdge(content, width, false)) this.put(content, width, false);
  }

  /**
   * What `put` does with a cell away from the right edge, without a pending wrap or insert
   * mode: the character only replaces the cells it covers (single emoji, clusters and most
   * other scripts' letters come here). False, with nothing written, anywhere else, and for
   * an emoji over a wide character (`put` keeps a redrawn emoji's cell).
   */
  private storeAwayFromEdge(content: number, width: 1 | 2, emoji: boolean): boolean {
    const col = this.cursor.col;
    if (this.wrapPending || this.insertMode || col + width >= this.cols) return false;
    const line = this.row(this.cursor.row);
    const data = line.data;
    const base = line.base;
    if (emoji && widthOf(data[base + (col + 1) * WORDS_PER_CELL] as number) === 2) return false;
    if (col > 0 && widthOf(data[base + (col - 1) * WORDS_PER_CELL] as number) === 2)
      line.setSpace(col - 1);
    storeCharacter(line, col, content, width, this.pen.fg, this.pen.bg, this.currentUrl);
    const next = col + width;
    // Only a right half just after the character can have lost its left half.
    if (widthOf(data[base + next * WORDS_PER_CELL] as number) === 0) line.setDefault(next);
    if (next > line.used) line.used = next;
    this.cursor.col = next;
    this.wrapPending = false;
    this.dirty = true;
    return true;
  }

  /**
   * Writes printable ASCII and the UTF-8 sequences of code points that each form a cluster of
   * their own (see `simpleCodePointAt`) from `start`, with what lies between them when the
   * next character shows where it ends: marks that join the cell before them
   * (`appendMarkRun`), clusters of other letters and emoji (`writeLetterClusters`). Stops at
   * the first other byte; returns where it stopped. Same effect as `writeChar` per cluster:
   * most text (CJK, Latin, accented or not, Thai, Indic scripts, emoji) is decoded, segmented
   * and stored in one pass.
   */
  writeUtf8Run(bytes: Uint8Array, start: number, end: number): number {
    const cols = this.cols;
    const fg = this.pen.fg;
    const bg = this.pen.bg;
    const url = this.currentUrl;
    const lineDrawing = this.activeSetIsLineDrawing();
    let i = start;
    for (;;) {
      // One place reads what comes next: the compiler copies called functions into this one
      // only up to a budget, which the steps of the loops below need more.
      let packed = i < end ? simpleCodePointAt(bytes, i, end) : 0;
      if (packed === 0) {
        // A control or DEL (printable ASCII is simple) ends the run: the parser acts on it.
        if (i >= end || (bytes[i] as number) < 0x80) break;
        // A pictograph goes on like a wide character of the simple set.
        packed = lonePictographAt(bytes, i, end);
      }
      if (packed === 0) {
        // Clusters of other letters and emoji, or marks that join the cell before them (no
        // code point begins both): the run goes on after them.
        let next = this.writeLetterClusters(bytes, i, end);
        if (next === i) next = this.appendMarkRun(bytes, i, end);
        if (next === i) break;
        i = next;
        continue;
      }
      let cp = packed >>> 4;
      const width = ((packed >>> 2) & 3) as 1 | 2;
      if (lineDrawing && cp >= 0x60 && cp <= 0x7e)
        cp = LINE_DRAWING_CODE_POINTS[cp - 0x60] as number;
      // Wrapping, a wide character at the last column, insert mode and no auto-wrap at the
      // edge take the general path, one character at a time.
      if (
        this.wrapPending ||
        this.insertMode ||
        this.cursor.col + width > cols - (this.autoWrap ? 0 : 1)
      ) {
        this.put(contentOf(cp, width), width, false);
        i += (packed & 3) + 1;
        continue;
      }
      const line = this.row(this.cursor.row);
      const data = line.data;
      const base = line.base;
      let col = this.cursor.col;
      if (col > 0 && widthOf(data[base + (col - 1) * WORDS_PER_CELL] as number) === 2)
        line.setSpace(col - 1);
      let last = col;
      storeCharacter(line, col, contentOf(cp, width), width, fg, bg, url);
      col += width;
      i += (packed & 3) + 1;
      // What follows, without a link: read and stored in a loop of its own, with nothing
      // to pack and unpack (printable ASCII only while DEC special graphics is not active).
      if (url === '')
        for (;;) {
          for (let at = base + col * WORDS_PER_CELL; i < end;) {
            const b = bytes[i] as number;
            let next: number;
            let length: number;
            if (b < 0x80) {
              if (b < 0x20 || b === 0x7f || lineDrawing) break;
              next = contentOf(b, 1);
              length = 1;
            } else if (b >= 0xe0 && b < 0xf0 && i + 2 < end) {
              const b1 = bytes[i + 1] as number;
              const b2 = bytes[i + 2] as number;
              if ((((b1 & 0xc0) ^ 0x80) | ((b2 & 0xc0) ^ 0x80)) !== 0) break;
              const c = ((b & 0x0f) << 12) | ((b1 & 0x3f) << 6) | (b2 & 0x3f);
              // Overlong forms decode below U+0800, where no code point is wide, and
              // surrogates are outside the simple set.
              const w = runWidth(c);
              if (w === 0 || c < 0x800) break;
              if ((w & LONE_LETTER) === 0) {
                next = contentOf(c, w as 1 | 2);
                length = 3;
              } else if (endsCluster(bytes, i + 3, end)) {
                // A letter of another script, where what follows surely ends its cluster.
                next = contentOf(c, (w & 3) as 1 | 2);
                length = 3;
              } else {
                // The same with what joins it.
                next = this.letterClusterContent(bytes, i, end, line, col);
                if (next === 0) break;
                length = this.clusterEnd - i;
              }
            } else if (b >= 0xc2 && b < 0xe0 && i + 1 < end) {
              const b1 = bytes[i + 1] as number;
              if ((b1 & 0xc0) !== 0x80) break;
              const c = ((b & 0x1f) << 6) | (b1 & 0x3f);
              const w = runWidth(c);
              if (w === 1 || (w === (LONE_LETTER | 1) && endsCluster(bytes, i + 2, end))) {
                next = contentOf(c, 1);
                length = 2;
              } else if (w === (LONE_LETTER | 1)) {
                next = this.letterClusterContent(bytes, i, end, line, col);
                if (next === 0) break;
                length = this.clusterEnd - i;
              } else break;
            } else if (b === 0xf0 && i + 4 < end) {
              // Most pictographs beyond the Basic Multilingual Plane, where a character that
              // joins nothing follows them: a wide character like any other.
              const b1 = bytes[i + 1] as number;
              const b2 = bytes[i + 2] as number;
              const b3 = bytes[i + 3] as number;
              if ((((b1 & 0xc0) ^ 0x80) | ((b2 & 0xc0) ^ 0x80) | ((b3 & 0xc0) ^ 0x80)) !== 0) break;
              const c = ((b1 & 0x3f) << 12) | ((b2 & 0x3f) << 6) | (b3 & 0x3f);
              if (!isLonePictograph(c) || !endsCluster(bytes, i + 4, end)) break;
              next = contentOf(c, 2);
              length = 4;
            } else break;
            const w = widthOf(next);
            if (col + w > cols) break;
            data[at] = next;
            data[at + 1] = fg;
            data[at + 2] = bg;
            if (w === 2) {
              data[at + 3] = CONTINUATION_CONTENT;
              data[at + 4] = fg;
              data[at + 5] = bg;
            }
            last = col;
            col += w;
            at += w * WORDS_PER_CELL;
            i += length;
          }
          // Marks after the character just written join its cell, and the loop goes on.
          const after =
            i < end && (bytes[i] as number) >= 0xc2 ? this.readMarkRun(bytes, i, end) : i;
          if (after === i) break;
          // The cells written so far must count as used before anything is interned: a
          // compaction then renumbers the clusters of this row up to there too.
          if (col > line.used) line.used = col;
          this.joinCell(data, base + last * WORDS_PER_CELL, this.marks, 0, this.markCount);
          i = after;
        }
      // Only a right half just after the stretch can have lost its left half.
      if (col < cols && widthOf(data[base + col * WORDS_PER_CELL] as number) === 0)
        line.setDefault(col);
      if (col > line.used) line.used = col;
      if (col >= cols) {
        this.cursor.col = last;
        this.reachEdge();
      } else {
        this.cursor.col = col;
        this.wrapPending = false;
      }
    }
    if (i > start) this.dirty = true;
    return i;
  }

  /**
   * Zero-width marks (`isJoiningMark`) from `start` that a code point taking columns or a
   * C0 control follows in the same batch (`endsMarks`): they are one cluster of their own,
   * and join the cell written before them like marks arriving alone. Returns where what
   * follows begins, or `start` when the bytes there are anything else (the parser's
   * segmentation then reads them).
   */
  private appendMarkRun(bytes: Uint8Array, start: number, end: number): number {
    const next = this.readMarkRun(bytes, start, end);
    if (next !== start) this.appendMarks(this.marks, 0, this.markCount);
    return next;
  }

  /**
   * Reads the marks `appendMarkRun` writes into `marks` (`markCount` of them, past what a
   * cell keeps dropped); returns where they end, or `start`.
   */
  private readMarkRun(bytes: Uint8Array, start: number, end: number): number {
    const marks = this.marks;
    let count = 0;
    let i = start;
    // Reading past the end would make the engine drop the optimised code of the whole run.
    while (i < end) {
      const b = bytes[i] as number;
      let cp: number;
      let length: number;
      if (b >= 0xc2 && b < 0xe0 && i + 1 < end) {
        const b1 = bytes[i + 1] as number;
        if ((b1 & 0xc0) !== 0x80) return start;
        cp = ((b & 0x1f) << 6) | (b1 & 0x3f);
        length = 2;
      } else if (b >= 0xe0 && b < 0xf0 && i + 2 < end) {
        const b1 = bytes[i + 1] as number;
        const b2 = bytes[i + 2] as number;
        if ((b1 & 0xc0) !== 0x80 || (b2 & 0xc0) !== 0x80) return start;
        cp = ((b & 0x0f) << 12) | ((b1 & 0x3f) << 6) | (b2 & 0x3f);
        // Overlong forms and surrogates decode to U+FFFD, not to a mark.
        if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) return start;
        length = 3;
      } else break;
      if (!isJoiningMark(cp)) break;
      // Marks past what a cell keeps are dropped, as the parser drops them.
      if (count < MAX_CELL_CODE_POINTS) marks[count] = cp;
      count++;
      i += length;
    }
    if (count === 0 || !endsMarks(bytes, i, end)) return start;
    this.markCount = Math.min(count, MAX_CELL_CODE_POINTS);
    return i;
  }

  private markCount = 0;

  /**
   * Clusters from `start`, one after the other, of letters outside the simple set (Thai,
   * Devanagari, Cyrillic, ...), pictographs or regional indicators (`readCluster`), written as
   * the parser writes a cluster. Returns where the first cluster it does not write begins
   * (`start` when it writes none).
   */
  private writeLetterClusters(bytes: Uint8Array, start: number, end: number): number {
    let i = start;
    for (;;) {
      const next = this.readCluster(bytes, i, end);
      if (next === i) return i;
      this.writeLetterCluster(this.letterCount);
      i = next;
    }
  }

  /**
   * Reads the cluster at `start` of a letter outside the simple set, a pictograph or a
   * regional indicator, with what joins it (`letterClass`), into `letterCluster` (`letterCount`
   * code points): segmented as `GraphemeSegmenter` would. Returns where it ends when the next
   * such code point, a character of the simple set or a C0 control follows it in the same
   * batch; `start` when the end of the batch cuts it, when the bytes hold anything else, or
   * when no such cluster begins there.
   */
  private readCluster(bytes: Uint8Array, start: number, end: number): number {
    const cps = this.letterCluster;
    let count = 0;
    // GB9c: 1 after a consonant, 2 once a linker has followed it.
    let conjunct = 0;
    // GB11: 1 after a pictograph and its extenders, 2 once a joiner has followed them.
    let emoji = 0;
    // GB12, GB13: regional indicators in a row.
    let regional = 0;
    let i = start;
    for (;;) {
      if (i >= end) return start;
      const b = bytes[i] as number;
      if (b < 0x80) {
        // A control or a printable character ends the cluster; DEL does not.
        if (count === 0 || b === 0x7f) return start;
        this.letterCount = count;
        return i;
      }
      let cp: number;
      let length: number;
      if (b >= 0xc2 && b < 0xe0 && i + 1 < end) {
        const b1 = bytes[i + 1] as number;
        if ((b1 & 0xc0) !== 0x80) return start;
        cp = ((b & 0x1f) << 6) | (b1 & 0x3f);
        length = 2;
      } else if (b >= 0xe0 && b < 0xf0 && i + 2 < end) {
        const b1 = bytes[i + 1] as number;
        const b2 = bytes[i + 2] as number;
        if ((b1 & 0xc0) !== 0x80 || (b2 & 0xc0) !== 0x80) return start;
        cp = ((b & 0x0f) << 12) | ((b1 & 0x3f) << 6) | (b2 & 0x3f);
        if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) return start;
        length = 3;
      } else if (b >= 0xf0 && b <= 0xf4 && i + 3 < end) {
        const b1 = bytes[i + 1] as number;
        const b2 = bytes[i + 2] as number;
        const b3 = bytes[i + 3] as number;
        if ((b1 & 0xc0) !== 0x80 || (b2 & 0xc0) !== 0x80 || (b3 & 0xc0) !== 0x80) return start;
        cp = ((b & 0x07) << 18) | ((b1 & 0x3f) << 12) | ((b2 & 0x3f) << 6) | (b3 & 0x3f);
        if (cp < 0x10000 || cp > 0x10ffff) return start;
        length = 4;
      } else return start;
      const kind = letterClass(cp);
      if (count === 0) {
        // An extender that takes columns (an emoji modifier on its own) begins a cluster here
        // too, as it does in the parser's segmentation when nothing is held before it.
        if (
          ((kind & (LETTER | PICTOGRAPH | REGIONAL)) === 0 &&
            ((kind & (EXTENDER | SPACING)) !== EXTENDER || codePointWidth(cp) === 0)) ||
          simpleWidth(cp) !== 0
        )
          return start;
        conjunct = kind & CONJUNCT_CONSONANT ? 1 : 0;
        emoji = kind & PICTOGRAPH ? 1 : 0;
        regional = kind & REGIONAL ? 1 : 0;
      } else if (
        kind & EXTENDER ||
        (conjunct === 2 && kind & CONJUNCT_CONSONANT) ||
        (emoji === 2 && kind & PICTOGRAPH) ||
        (regional % 2 === 1 && kind & REGIONAL)
      ) {
        if (kind & CONJUNCT_CONSONANT) conjunct = 1;
        else if (conjunct >= 1 && kind & CONJUNCT_LINKER) conjunct = 2;
        else if (conjunct >= 1 && (kind & CONJUNCT_EXTEND) === 0) conjunct = 0;
        // Extenders keep a pictograph's sequence going, a joiner asks for the next pictograph.
        if (kind & PICTOGRAPH) emoji = 1;
        else if (emoji === 1 && kind & EXTENDER && (kind & SPACING) === 0)
          emoji = cp === 0x200d ? 2 : 1;
        else emoji = 0;
        regional = kind & REGIONAL ? regional + 1 : 0;
      } else if (kind & (LETTER | PICTOGRAPH | REGIONAL) || simpleWidth(cp) !== 0) {
        // The cluster ends here.
        this.letterCount = count;
        return i;
      } else return start;
      // What joins a cluster past what a cell keeps is dropped, as the parser drops it.
      if (count < MAX_CELL_CODE_POINTS) cps[count] = cp;
      count++;
      i += length;
    }
  }

  /** Code points `readCluster` read, past what a cell keeps counted too. */
  private letterCount = 0;

  /**
   * The content word of the cluster `readCluster` finds at `start`, beginning with a letter,
   * for the text run to store at `col` of `line` like a character of the simple set; 0 when
   * there is none or it must be written otherwise (see `writeClusterId`). `clusterEnd` is
   * where it ends.
   */
  private letterClusterContent(
    bytes: Uint8Array,
    start: number,
    end: number,
    line: BufferLine,
    col: number,
  ): number {
    const next = this.readCluster(bytes, start, end);
    if (next === start) return 0;
    this.clusterEnd = next;
    const count = this.letterCount;
    const cps = this.letterCluster;
    if (count === 1) return contentOf(cps[0] as number, codePointWidth(cps[0] as number) as 1 | 2);
    // The cells the run wrote must count as used before anything is interned: a compaction
    // then renumbers the clusters of this row up to there too.
    if (col > line.used) line.used = col;
    const id = this.internCodePoints(cps, 0, Math.min(count, MAX_CELL_CODE_POINTS));
    const width = this.clusters.width(id);
    if (width === 0 || (width === 2 && this.clusters.isEmoji(id))) return 0;
    return clusterContent(id, width);
  }

  /** Where the cluster of `letterClusterContent` ends. */
  private clusterEnd = 0;

  /** Writes the first `count` code points of `letterCluster` as one cluster. */
  private writeLetterCluster(count: number): void {
    const cps = this.letterCluster;
    const first = cps[0] as number;
    if (count > 1) this.writeCluster(cps, 0, Math.min(count, MAX_CELL_CODE_POINTS));
    else if (isEmojiPresentation(first)) {
      // Gets its VS16, as a lone emoji written as text does.
      cps[1] = 0xfe0f;
      this.writeClusterId(this.internCodePoints(cps, 0, 2), null);
    } else this.writeCodePoint(first, codePointWidth(first) as 1 | 2);
  }

  /** Scratch room for the cluster of `writeLetterClusters`. */
  private letterCluster = new Uint32Array(MAX_CELL_CODE_POINTS);

  /** Scratch room for the marks of `appendMarkRun`. */
  private marks = new Uint32Array(MAX_CELL_CODE_POINTS);

  /**
   * Writes the printable ASCII bytes (0x20..0x7E) from `start`, stopping at the first other
   * byte or at `end`; returns where it stopped. Same effect as `writeChar` per byte, without
   * building strings, and the bytes are looked at once.
   */
  writeAsciiRun(bytes: Uint8Array, start: number, end: number): number {
    let i = start;
    // Compared with true: the compiler knows nothing of a field's type but that it is an
    // object, and would test every kind of value for truth.
    if (this.insertMode === true) {
      for (; i < end && isPrintable(bytes[i] as number); i++)
        this.writeCodePoint(bytes[i] as number, 1);
      this.dirty = true;
      return i;
    }
    // Content words by byte (-1 for a byte that is not printable), with DEC special graphics
    // mapped when that set is active: one look-up both ends the run and gives the word.
    const words = this.activeSetIsLineDrawing() ? LINE_DRAWING_ASCII_WORDS : ASCII_WORDS;
    const cols = this.cols;
    // Locals for everything the loops below use: the compiler reads a module's constant from
    // memory at every use. The colour words as int32, the form the cell stores take.
    const step = WORDS_PER_CELL;
    const fg = this.pen.fg | 0;
    const bg = this.pen.bg | 0;
    const url = this.currentUrl;
    const content = url === '' ? 0 : URL_FLAG;
    const plain = fg === 0 && bg === 0;
    while (i < end && isPrintable(bytes[i] as number)) {
      if (this.wrapPending) this.wrapToNextRow();
      const line = this.row(this.cursor.row);
      const data = line.data;
      const base = line.base;
      const first = this.cursor.col;
      if (this.autoWrap !== true && first === cols - 1) {
        // Without auto-wrap every character past the edge lands on the last column: only
        // the last of them stays.
        while (i + 1 < end && isPrintable(bytes[i + 1] as number)) i++;
      }
      if (first > 0 && widthOf(data[base + (first - 1) * step] as number) === 2)
        line.setSpace(first - 1);
      // Cells from `used` on are default cells, whose colour words are already those of the
      // default pen: text with it there stores only the content word of each cell.
      const fresh = plain ? Math.min(Math.max(first, line.used), cols) : cols;
      // The bytes that can go on this row: up to its last column or the end of the batch.
      const stop = i + Math.min(end - i, cols - first);
      const start = i - first;
      let at = base + first * step;
      const last = Math.min(stop, i + fresh - first);
      for (; i < last; i++, at += step) {
        const word = words[bytes[i] as number] as number;
        if (word < 0) break;
        data[at] = word | content;
        data[at + 1] = fg;
        data[at + 2] = bg;
      }
      if (i - start === fresh) {
        // Four cells a step where four bytes remain (the compiler checks each array once
        // per step rather than once per cell), then one at a time up to where the run ends.
        for (; i + 4 <= stop; i += 4, at += 4 * step) {
          const w0 = words[bytes[i] as number] as number;
          const w1 = words[bytes[i + 1] as number] as number;
          const w2 = words[bytes[i + 2] as number] as number;
          const w3 = words[bytes[i + 3] as number] as number;
          if ((w0 | w1 | w2 | w3) < 0) break;
          data[at] = w0 | content;
          data[at + step] = w1 | content;
          data[at + 2 * step] = w2 | content;
          data[at + 3 * step] = w3 | content;
        }
        for (; i < stop; i++, at += step) {
          const word = words[bytes[i] as number] as number;
          if (word < 0) break;
          data[at] = word | content;
        }
      }
      const col = i - start;
      if (url !== '') for (let c = first; c < col; c++) (line.urls ??= [])[c] = url;
      // Cells in between were all overwritten; only a right half just after the run is left
      // without its left half.
      if (col < cols && widthOf(data[base + col * step] as number) === 0) line.setDefault(col);
      if (col > line.used) line.used = col;
      if (col >= cols) {
        this.cursor.col = cols - 1;
        this.reachEdge();
      } else {
        this.cursor.col = col;
        this.wrapPending = false;
      }
    }
    this.dirty = true;
    return i;
  }

  /**
   * Writes the cell written last (the one marks would join) again, `times` times: its
   * whole cluster with the current colours and link, as if its text came again.
   */
  repeatLastCell(times: number): void {
    const line = this.row(this.cursor.row);
    const stored = line.content(this.zeroWidthTarget(line));
    const width = widthOf(stored);
    if (width === 0) return;
    const content = stored & ~(URL_FLAG | WIDE_PAD_FLAG);
    const emoji =
      width === 2 && (content & CLUSTER_FLAG) !== 0 && this.clusters.isEmoji(clusterIdOf(content));
    for (let i = 0; i < times; i++) this.put(content, width, emoji);
  }

  private activeSetIsLineDrawing(): boolean {
    return (this.activeCharSet === 0 ? this.charSetG0 : this.charSetG1) === '0';
  }

  private appendZeroWidth(text: string): void {
    const line = this.row(this.cursor.row);
    const target = this.zeroWidthTarget(line);
    const content = line.content(target);
    const room =
      MAX_CELL_CODE_POINTS -
      (content & CLUSTER_FLAG ? this.clusters.codePointCount(clusterIdOf(content)) : 1);
    if (room <= 0) return;
    const existing = line.charAt(target);
    const addition = keepCellCodePoints(
      existing.endsWith('\uFE0F') && text.startsWith('\uFE0F') ? text.slice(1) : text,
      room,
    );
    if (addition === '') return;
    if (this.clusters.needsCompaction) this.compactClusters();
    const id = this.clusters.intern(existing + addition);
    line.set(
      target,
      clusterContent(id, widthOf(content)) | (content & URL_FLAG),
      line.fgWord(target),
      line.bgWord(target),
      line.urlAt(target),
    );
    this.dirty = true;
  }

  /** Stores a character of `width` at the cursor (steps of writeChar after measuring). */
  private put(content: number, width: 1 | 2, emoji: boolean): void {
    const cols = this.cols;
    if (this.wrapPending) this.wrapToNextRow();
    let col = this.cursor.col;
    let line = this.row(this.cursor.row);
    if (width === 2) {
      // An emoji the shell redraws over its own earlier copy: keep the cell, move on.
      if (emoji && !this.isAltScreen && col + 1 < cols && line.widthAt(col + 1) === 2) {
        const here = line.charAt(col);
        if (
          (here === ' ' || here === '') &&
          line.charAt(col + 1) === this.clusters.text(clusterIdOf(content))
        ) {
          this.cursor.col = Math.min(col + 2, cols - 1);
          if (col + 2 >= cols) this.reachEdge();
          else this.wrapPending = false;
          this.dirty = true;
          return;
        }
      }
      if (col === cols - 1 && this.autoWrap) {
        if (line.widthAt(col) === 0 && col > 0 && line.widthAt(col - 1) === 2)
          line.setSpace(col - 1);
        line.setWidePad(col);
        col = 0;
        this.wrapToNextRow();
        line = this.row(this.cursor.row);
      }
    }
    if (this.insertMode) {
      line.moveCells(col, col + width, cols - col - width);
      for (let c = col; c < Math.min(cols, col + width); c++) line.setDefault(c);
    }
    if (col > 0 && line.widthAt(col - 1) === 2) line.setSpace(col - 1);
    if (line.widthAt(col) === 2 && col + 1 < cols) line.setDefault(col + 1);
    if (width === 2 && col + 2 < cols && line.widthAt(col + 1) === 2) line.setDefault(col + 2);
    const url = this.currentUrl;
    const urlFlag = url === '' ? 0 : URL_FLAG;
    line.set(col, content | urlFlag, this.pen.fg, this.pen.bg, url);
    if (width === 2 && col + 1 < cols)
      line.set(col + 1, CONTINUATION_CONTENT | urlFlag, this.pen.fg, this.pen.bg, url);
    if (col + width < cols && line.widthAt(col + width) === 0) line.setDefault(col + width);
    this.advance(col, width);
    this.dirty = true;
  }

  /**
   * The id of the cluster of code points [from, to), after a compaction when one is due.
   * Every path of the text pass interns through here: the compaction, rare, is then called
   * from one place, which the first compaction makes known to the compiler whichever path
   * it came from (a call that has never run makes the compiled code of whatever function it
   * was compiled into be thrown away when it runs, the text pass's among them).
   */
  private internCodePoints(cps: ArrayLike<number>, from: number, to: number): number {
    if (this.clusters.needsCompaction) this.compactClusters();
    return this.clusters.internCodePoints(cps, from, to);
  }

  /** Drops cluster texts that no cell of either screen uses any more. */
  private compactClusters(): void {
    // The rows are visited where they are: lists of every row of a long history, made for
    // each compaction, were most of what text of many distinct clusters allocated.
    const grid = this.grid;
    const scrollback = this.scrollback;
    const parked = this.parked;
    const rows =
      grid.length +
      scrollback.length +
      (parked ? parked.grid.length + parked.scrollback.length : 0);
    const clusters = this.clusters;
    clusters.beginCompaction();
    remapClusters(grid, null, grid.length, clusters);
    remapClusters(NO_ROWS, scrollback, scrollback.length, clusters);
    if (parked) {
      remapClusters(parked.grid, null, parked.grid.length, clusters);
      remapClusters(NO_ROWS, parked.scrollback, parked.scrollback.length, clusters);
    }
    clusters.endCompaction(rows);
  }

  /** Automatic wrap: column 0 of the next row, which continues this one. */
  private wrapToNextRow(): void {
    this.wrapPending = false;
    this.cursor.col = 0;
    this.wrapping = true;
    this.linefeed();
    this.wrapping = false;
    this.row(this.cursor.row).wrapped = true;
  }

  /** After a write at `col`: at the right edge the cursor stays and a wrap is pending. */
  private advance(col: number, width: number): void {
    if (col + width >= this.cols) {
      this.cursor.col = col;
      this.reachEdge();
    } else {
      this.cursor.col = col + width;
      this.wrapPending = false;
    }
  }

  /**
   * DEC special graphics (designated as "0") maps U+0060..U+007E to line-drawing characters;
   * in a cluster the base is mapped and its marks kept, as when they arrive one by one.
   */
  mapChar(text: string): string {
    if (!this.activeSetIsLineDrawing()) return text;
    const cp = text.charCodeAt(0);
    if (!(cp >= 0x60 && cp <= 0x7e)) return text;
    return String.fromCodePoint(LINE_DRAWING_CODE_POINTS[cp - 0x60] as number) + text.slice(1);
  }
}

/**
 * Gives the cluster cells of `rows` rows of `grid`, or of `history` when there is one, their
 * ids after a compaction. Rows and cells are visited in one function: compactions are few, and
 * the compiler optimises the loop over the cells of the first one with the loop over rows
 * around it, instead of compiling a loop over rows later, in the middle of a stream.
 */
function remapClusters(
  grid: readonly BufferLine[],
  history: RingList<BufferLine> | null,
  rows: number,
  clusters: ClusterTable,
): void {
  for (let row = 0; row < rows; row++) {
    const line = (history === null ? grid[row] : history.get(row)) as BufferLine;
    const data = line.data;
    const base = line.base;
    const end = base + Math.min(line.used, line.capacity) * WORDS_PER_CELL;
    for (let i = base; i < end; i += WORDS_PER_CELL) {
      const content = data[i] as number;
      if (content & CLUSTER_FLAG)
        data[i] = withClusterId(content, clusters.remap(clusterIdOf(content)));
    }
  }
}

const NO_ROWS: readonly BufferLine[] = [];

/**
 * A pictograph (at or above U+10000) that is a cluster of its own when what follows it
 * cannot join it, two columns wide and not shown as an emoji by default (which would give it
 * a VS16): written as a wide character.
 */
function isLonePictograph(cp: number): boolean {
  return (
    cp >= 0x10000 &&
    letterClass(cp) === PICTOGRAPH &&
    codePointWidth(cp) === 2 &&
    !isEmojiPresentation(cp)
  );
}

/**
 * A pictograph written as a wide character (`isLonePictograph`) at `i`, where what follows
 * surely ends its cluster, packed as `simpleCodePointAt` packs a code point; else 0.
 */
function lonePictographAt(bytes: Uint8Array, i: number, end: number): number {
  if (bytes[i] !== 0xf0 || i + 4 >= end) return 0;
  const cp = wholeCodePointAt(bytes, i, end);
  return cp >= 0 && isLonePictograph(cp) && endsCluster(bytes, i + 4, end)
    ? (cp << 4) | (2 << 2) | 3
    : 0;
}

/**
 * Whether the bytes at `i` surely end the cluster of a letter or a pictograph before them: a
 * C0 control, printable ASCII, or a whole code point that begins a cluster of its own (a
 * letter, a pictograph beyond the Basic Multilingual Plane, a regional indicator or one of the
 * simple set; another pictograph joins one only after a joiner). DEL, marks, joiners, modifiers,
 * a sequence cut by `end` and the rest leave it to segmentation.
 */
function endsCluster(bytes: Uint8Array, i: number, end: number): boolean {
  if (i >= end) return false;
  const b = bytes[i] as number;
  if (b < 0x80) return b !== 0x7f;
  const cp = wholeCodePointAt(bytes, i, end);
  if (cp < 0) return false;
  // Pictographs of the Basic Multilingual Plane are left to segmentation.
  if (cp < 0x10000) return runWidth(cp) !== 0;
  return (letterClass(cp) & (LETTER | PICTOGRAPH | REGIONAL)) !== 0;
}

/**
 * Whether the bytes at `i` end a cluster of zero-width marks: a C0 control (it writes what the
 * parser holds before it acts), or a whole code point that takes columns, which nothing
 * joins to marks standing alone. DEL, a sequence cut by `end`, a malformed one (a stray
 * continuation byte is dropped, not read) and other zero-width code points do not tell.
 */
function endsMarks(bytes: Uint8Array, i: number, end: number): boolean {
  if (i >= end) return false;
  const cp = wholeCodePointAt(bytes, i, end);
  if (cp < 0) return false;
  if (cp < 0x80) return cp !== 0x7f;
  return !isZeroWidthCodePoint(cp);
}

/**
 * Stores a character `width` cells wide at `col` (its right half too) with the pen's colours
 * and the link being written, if any.
 */
function storeCharacter(
  line: BufferLine,
  col: number,
  content: number,
  width: number,
  fg: number,
  bg: number,
  url: string,
): void {
  const data = line.data;
  const urlFlag = url === '' ? 0 : URL_FLAG;
  const at = line.base + col * WORDS_PER_CELL;
  data[at] = content | urlFlag;
  data[at + 1] = fg;
  data[at + 2] = bg;
  if (width === 2) {
    data[at + 3] = CONTINUATION_CONTENT | urlFlag;
    data[at + 4] = fg;
    data[at + 5] = bg;
  }
  if (urlFlag !== 0) for (let c = col; c < col + width; c++) (line.urls ??= [])[c] = url;
}

/** The content word of each printable ASCII byte (width 1, XOR 0x20); -1 for the others. */
const ASCII_WORDS: Int32Array = Int32Array.from({ length: 256 }, (_, b) =>
  isPrintable(b) ? contentOf(b, 1) : -1,
);

/** Like ASCII_WORDS with U+0060..U+007E as DEC special graphics. */
const LINE_DRAWING_ASCII_WORDS: Int32Array = Int32Array.from({ length: 256 }, (_, b) =>
  !isPrintable(b)
    ? -1
    : contentOf(b >= 0x60 ? (LINE_DRAWING_CODE_POINTS[b - 0x60] as number) : b, 1),
);

function isPrintable(byte: number): boolean {
  return byte >= 0x20 && byte <= 0x7e;
}

/** The first `count` code points of `text` (all of it when it has no more). */
function keepCellCodePoints(text: string, count: number): string {
  if (text.length <= count) return text;
  let end = 0;
  for (let kept = 0; kept < count && end < text.length; kept++)
    end += (text.codePointAt(end) as number) > 0xffff ? 2 : 1;
  return text.slice(0, end);
}
