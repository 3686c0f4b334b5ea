// The window's key listeners and the application menu's actions: both capture-phase keydown
// listeners on the window (Ctrl+Tab first, then the main one), the chord being typed with its
// time-out, and the `menu-action` events of the native menu.
import { useEffect, useRef, useState } from 'react';
import { IS_MAC_PLATFORM, type Keybindings } from '../../common/keybindings/keybindings';
import { CHORD_TIMEOUT_MS, type KeyStroke } from '../../common/keybindings/keyMatching';
import { listen } from '../../bridge/events';
import type { ShellOperations } from '../shellOperations';
import { ctrlTabStep, decideKey, type ChordState, type KeyEffect } from './keyboardHandling';
import { menuActionId, runAction } from './runAction';

export interface ShellKeyboardInput {
  readonly bindings: Readonly<Keybindings>;
  /** The font size now, read at each key so repeated presses build on each other. */
  fontSize(): number;
  readonly operations: ShellOperations;
  /** Makes the tab at this position of the current workspace active; nothing when there is none. */
  selectTabAt(index: number): void;
  setFontSize(size: number): void;
  readonly isMac?: boolean;
}

/** Installs the listeners; returns the strokes of the chord being typed, for its notice. */
export function useShellKeyboard(input: ShellKeyboardInput): readonly KeyStroke[] | undefined {
  const latest = useRef(input);
  useEffect(() => {
    latest.current = input;
  });
  const [pending, setPending] = useState<readonly KeyStroke[]>();

  useEffect(() => {
    let chord: ChordState | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const clearChord = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      if (chord === undefined) return;
      chord = undefined;
      setPending(undefined);
    };
    const consume = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };

    const run = (effect: KeyEffect) => {
      const current = latest.current;
      const ops = current.operations;
      switch (effect.kind) {
        case 'toggle-orchestration':
          return ops.toggleOrchestration();
        case 'open-agent-launcher':
          return ops.openAgentLauncher?.();
        case 'action':
          return runAction(effect.action, ops);
        case 'chord':
          chord = effect.chord;
          setPending(chord.prefix);
          if (timer !== undefined) clearTimeout(timer);
          timer = setTimeout(clearChord, CHORD_TIMEOUT_MS);
          return;
        case 'toggle-ai':
          return ops.toggleAiPanel();
        case 'cycle-tab':
          return ops.cycleTab(effect.step);
        case 'select-tab':
          return current.selectTabAt(effect.index);
        case 'font-size':
          return current.setFontSize(effect.size);
      }
    };

    const onCtrlTab = (event: KeyboardEvent) => {
      const step = ctrlTabStep(event);
      if (step === undefined) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      clearChord();
      latest.current.operations.cycleTab(step);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      const current = latest.current;
      const decision = decideKey(event, {
        isMac: current.isMac ?? IS_MAC_PLATFORM,
        bindings: current.bindings,
        chord,
        fontSize: current.fontSize(),
      });
      if (decision.clearChord) clearChord();
      if (decision.consume) consume(event);
      if (decision.effect !== undefined) run(decision.effect);
    };

    const stopMenu = listen<unknown>('menu-action', (message) => {
      const action = menuActionId(message.payload);
      if (action === undefined) return;
      clearChord();
      runAction(action, latest.current.operations);
    });
    window.addEventListener('keydown', onCtrlTab, true);
    window.addEventListener('keydown', onKeyDown, true);
    return () => {
      window.removeEventListener('keydown', onCtrlTab, true);
      window.removeEventListener('keydown', onKeyDown, true);
      stopMenu();
      clearChord();
    };
  }, []);

  return pending;
}
