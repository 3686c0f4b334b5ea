// In the remote viewer's pane mode each chunk of a pane's output travels tagged with the pane's
// index in the viewer's pane list: one byte, 0..254, before the bytes.
export const MAX_PANE_INDEX = 254;

export function framePaneOutput(index: number, bytes: Uint8Array): Uint8Array {
  if (!Number.isInteger(index) || index < 0 || index > MAX_PANE_INDEX)
    throw new Error(`pane index out of range: ${index}`);
  const framed = new Uint8Array(bytes.length + 1);
  framed[0] = index;
  framed.set(bytes, 1);
  return framed;
}
