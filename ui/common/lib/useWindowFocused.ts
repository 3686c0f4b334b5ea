import { useSyncExternalStore } from 'react';
import { windowFocusTracker, type WindowFocusTracker } from './windowFocus';

/** Whether this window has the keyboard focus; the component re-renders when that changes. */
export function useWindowFocused(tracker: WindowFocusTracker = windowFocusTracker()): boolean {
  return useSyncExternalStore(tracker.subscribe, tracker.isFocused, tracker.isFocused);
}
