// The font a terminal pane draws with, from the settings.

import { DEFAULT_SETTINGS } from '../../settings/defaults';
import {
  SETTING_RANGES,
  clampToRange,
  type SettingsDocument,
} from '../../settings/SettingsDocument';
import { terminalFontFamily } from '../render/terminalFontFamily';

/** The family list and size of the terminal's text. */
export function terminalFontOf(settings: Pick<SettingsDocument, 'fontFamily' | 'fontSize'>): {
  family: string;
  size: number;
} {
  // settings.json is written by hand too: a size outside what the interface offers (or no
  // number at all) must not reach the renderer.
  const size =
    typeof settings.fontSize === 'number' && Number.isFinite(settings.fontSize)
      ? clampToRange(settings.fontSize, SETTING_RANGES.fontSize)
      : DEFAULT_SETTINGS.fontSize;
  return { family: settings.fontFamily.trim() || terminalFontFamily(), size };
}
