/** Panes redraw on this event: their screens were changed from outside. */
export const SCREENS_CHANGED_EVENT = 'pendra-screens-changed';
