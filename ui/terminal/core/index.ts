// The terminal engine without a display. Readers (renderer, pane, search) use the records of
// Cell.ts and the reading methods of TerminalScreen; the parser writes the screen.

export * from './Cell';
export { addEmojiPresentation, cellWidth, isEmoji } from './cellWidth';
export { LINE_DRAWING } from './lineDrawing';
export { TerminalScreen, DEFAULT_MAX_SCROLLBACK, SYNC_OUTPUT_TIMEOUT_MS } from './TerminalScreen';
export type {
  CursorShape,
  CursorState,
  MemoryStats,
  MouseMode,
  ScreenOptions,
} from './TerminalScreen';
export type { ScreenReader } from './ScreenReader';
export type {
  CommandDetector,
  CommandRegion,
  MarkdownClassifier,
  MarkdownRow,
} from './RegionCaches';
export { VtParser, MAX_OSC_BYTES } from './VtParser';
export { CsiParams, MAX_CSI_PARAMS } from './SequenceHandler';
export type { SequenceHandler } from './SequenceHandler';
export { ScreenDispatch } from './ScreenDispatch';
export { KeyEncoder } from './KeyEncoder';
export type { KeyEventLike, KeyModes } from './KeyEncoder';
export { encodeMouseEvent, encodeMouseReport } from './encodeMouseReport';
export type { MouseAction, MouseModes, MouseReport } from './encodeMouseReport';
export * from './screenText';
