export function mixedScreenText(rows: number, cols: number, seed?: number): string;
export function cjkFlood(count: number): string[];
