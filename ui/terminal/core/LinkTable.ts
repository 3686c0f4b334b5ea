// The link addresses (OSC 8) that cells of one screen may hold, within a bound. A row keeps
// a reference to its cells' address, so one address costs its length once however many
// cells use it; what has to be bounded is how long one address may be and how much all the
// distinct addresses still on the screen and in its history hold together.

/**
 * Longest address taken, in UTF-16 units. RFC 9110 asks every reader of URIs to accept at
 * least 8000 octets; a longer one is refused whole (a cut address would lead elsewhere) and
 * the text it covers is written without a link.
 */
export const MAX_LINK_LENGTH = 8000;
/**
 * All distinct addresses together, in UTF-16 units (8 MiB of heap): tens of thousands of
 * ordinary file or web addresses, enough for a full history of `ls --hyperlink` output.
 * Past it, addresses no cell holds any more are dropped; when the rest still do not leave
 * room, a new address is refused and its text written without a link.
 */
export const MAX_LINKS_TOTAL = 4 * 1024 * 1024;
/**
 * Looking for addresses no cell holds scans every row (a few milliseconds for a full
 * history), so while the table stays full it is done at most this often: a stream of new
 * addresses then costs a few percent of the time, and addresses are taken again within
 * this long of their rows leaving the screen and its history.
 */
export const LINK_SWEEP_INTERVAL_MS = 100;

export class LinkTable {
  private readonly known = new Set<string>();
  private total = 0;
  private lastSweep = -Infinity;

  /**
   * The address to store with new text: `url` itself, or '' when it is refused. `inUse`
   * lists every address cells (and the pen) still hold; it is called only when the table
   * is full. `now` is the clock in milliseconds.
   */
  admit(url: string, inUse: () => Iterable<string>, now: number): string {
    if (url === '' || this.known.has(url)) return url;
    if (url.length > MAX_LINK_LENGTH) return '';
    if (this.total + url.length > MAX_LINKS_TOTAL) {
      if (now - this.lastSweep >= LINK_SWEEP_INTERVAL_MS) {
        this.lastSweep = now;
        this.sweep(inUse());
      }
      if (this.total + url.length > MAX_LINKS_TOTAL) return '';
    }
    this.known.add(url);
    this.total += url.length;
    return url;
  }

  /** Keeps only the addresses still in use. */
  private sweep(inUse: Iterable<string>): void {
    this.known.clear();
    this.total = 0;
    for (const url of inUse) {
      if (url === '' || this.known.has(url)) continue;
      this.known.add(url);
      this.total += url.length;
    }
  }
}
