// Quick settings: the four settings touched most often (theme, font size, cursor shape and
// blinking), described as a dialog built from the current settings, and the one path through
// which an answer, local or remote, becomes a settings change.
import type { DescribedDialogSpec, DialogValues } from '../../common/dialogs/describedDialogSpec';
import type { SettingsDocument, SettingsPatch } from '../../settings/SettingsDocument';
import { BUILT_IN_THEME_IDS, BUILT_IN_THEMES } from '../../settings/themes';

export const QUICK_SETTINGS_DIALOG_ID = 'quick-settings';
/** Font-size bounds of quick settings, both included (the zoom keys use 8 and 36). */
export const QUICK_FONT_SIZE_MIN = 8;
export const QUICK_FONT_SIZE_MAX = 32;

const CURSOR_STYLES = ['block', 'underline', 'bar'] as const;

export type QuickSettingsSource = Pick<
  SettingsDocument,
  'theme' | 'fontSize' | 'cursorStyle' | 'cursorBlink'
>;

/** The dialog for the given settings. */
export function quickSettingsSpec(settings: QuickSettingsSource): DescribedDialogSpec {
  return {
    id: QUICK_SETTINGS_DIALOG_ID,
    title: 'Quick settings',
    description: 'Changes apply immediately. The full settings window has the rest.',
    fields: [
      {
        id: 'theme',
        label: 'Theme',
        kind: 'select',
        value: settings.theme,
        // The custom theme is edited in the settings window only.
        options: BUILT_IN_THEME_IDS.map((id) => ({ value: id, label: BUILT_IN_THEMES[id].name })),
      },
      {
        id: 'fontSize',
        label: 'Font size',
        kind: 'number',
        value: settings.fontSize,
        min: QUICK_FONT_SIZE_MIN,
        max: QUICK_FONT_SIZE_MAX,
        step: 1,
      },
      {
        id: 'cursorStyle',
        label: 'Cursor',
        kind: 'select',
        value: settings.cursorStyle,
        options: [
          { value: 'block', label: 'Block' },
          { value: 'underline', label: 'Underline' },
          { value: 'bar', label: 'Bar' },
        ],
      },
      { id: 'cursorBlink', label: 'Blink the cursor', kind: 'toggle', value: settings.cursorBlink },
    ],
    actions: [
      { id: 'cancel', label: 'Cancel', variant: 'outline' },
      { id: 'apply', label: 'Apply', primary: true },
    ],
  };
}

/**
 * The settings change for a values record: each value that passes its check is taken, anything
 * else is left out (its setting keeps its value), so one bad value never stops the good ones.
 */
export function sanitizeQuickSettings(values: Readonly<Record<string, unknown>>): SettingsPatch {
  const patch: SettingsPatch = {};
  const { theme, fontSize, cursorStyle, cursorBlink } = values;
  if (typeof theme === 'string' && (BUILT_IN_THEME_IDS as readonly string[]).includes(theme))
    patch.theme = theme;
  if (typeof fontSize === 'number' && Number.isFinite(fontSize))
    patch.fontSize = Math.min(
      QUICK_FONT_SIZE_MAX,
      Math.max(QUICK_FONT_SIZE_MIN, Math.round(fontSize)),
    );
  if (typeof cursorStyle === 'string' && (CURSOR_STYLES as readonly string[]).includes(cursorStyle))
    patch.cursorStyle = cursorStyle as SettingsDocument['cursorStyle'];
  if (typeof cursorBlink === 'boolean') patch.cursorBlink = cursorBlink;
  return patch;
}

/**
 * The values of a remote answer that the viewer changed from the copy it was offered. A
 * viewer's copy may be older than the settings (changed meanwhile in this or another window);
 * what the viewer left as offered must not write those older values back.
 */
export function changedDialogValues(
  offered: DescribedDialogSpec,
  answered: DialogValues,
): DialogValues {
  const changed: DialogValues = {};
  for (const field of offered.fields ?? []) {
    const value = answered[field.id];
    if (value !== undefined && value !== field.value) changed[field.id] = value;
  }
  return changed;
}
