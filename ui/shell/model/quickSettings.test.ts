import { describe, expect, it } from 'vitest';
import { getDefaultSettings } from '../../settings/defaults';
import {
  changedDialogValues,
  QUICK_SETTINGS_DIALOG_ID,
  quickSettingsSpec,
  sanitizeQuickSettings,
} from './quickSettings';

describe('the quick-settings description', () => {
  it('holds the four fields with the current settings and Cancel, then Apply', () => {
    const desc = quickSettingsSpec({
      ...getDefaultSettings(),
      theme: 'nord',
      fontSize: 17,
      cursorStyle: 'bar',
      cursorBlink: false,
    });
    expect(desc.id).toBe(QUICK_SETTINGS_DIALOG_ID);
    expect(desc.title).toBe('Quick settings');
    expect(desc.fields?.map((f) => [f.id, f.label, f.kind, f.value])).toEqual([
      ['theme', 'Theme', 'select', 'nord'],
      ['fontSize', 'Font size', 'number', 17],
      ['cursorStyle', 'Cursor', 'select', 'bar'],
      ['cursorBlink', 'Blink the cursor', 'toggle', false],
    ]);
    const theme = desc.fields?.[0];
    expect(theme?.options?.map((o) => o.label)).toEqual([
      'Pendra',
      'Pendra Light',
      'Okabe-Ito Dark',
      'Catppuccin Mocha',
      'Dracula',
      'Tokyo Night',
      'Nord',
      'Solarized Dark',
      'One Dark',
    ]);
    expect(desc.fields?.[1]).toMatchObject({ min: 8, max: 32, step: 1 });
    expect(desc.actions).toEqual([
      { id: 'cancel', label: 'Cancel', variant: 'outline' },
      { id: 'apply', label: 'Apply', primary: true },
    ]);
  });
});

describe('sanitizeQuickSettings', () => {
  it.each([
    // [values, patch]
    [{ theme: 'dracula' }, { theme: 'dracula' }],
    [{ theme: 'custom' }, {}], // the custom theme is not offered, so an Apply keeps it in place
    [{ theme: 'no-such-theme' }, {}],
    [{ theme: 7 }, {}],
    [{ fontSize: 40 }, { fontSize: 32 }],
    [{ fontSize: 7.6 }, { fontSize: 8 }],
    [{ fontSize: 12.5 }, { fontSize: 13 }],
    [{ fontSize: 0 }, { fontSize: 8 }], // an emptied box
    [{ fontSize: -3 }, { fontSize: 8 }],
    [{ fontSize: Number.NaN }, {}],
    [{ fontSize: Infinity }, {}],
    [{ fontSize: '14' }, {}],
    [{ cursorStyle: 'underline' }, { cursorStyle: 'underline' }],
    [{ cursorStyle: 'Bar' }, {}],
    [{ cursorStyle: 'beam' }, {}],
    [{ cursorBlink: false }, { cursorBlink: false }],
    [{ cursorBlink: 'false' }, {}],
    [{ cursorBlink: 0 }, {}],
    [{ aiApiKey: 'sk-x', opacity: 0.5 }, {}], // only the four settings are ever written
    [
      { theme: 'nord', fontSize: 'big', cursorStyle: 'bar', cursorBlink: 1 },
      { theme: 'nord', cursorStyle: 'bar' },
    ],
  ])('%j gives %j', (values, patch) => {
    expect(sanitizeQuickSettings(values)).toEqual(patch);
  });
});

describe('changedDialogValues', () => {
  it('keeps only what the viewer changed from the copy it was offered', () => {
    const offered = quickSettingsSpec({
      ...getDefaultSettings(),
      theme: 'pendra',
      fontSize: 14,
      cursorStyle: 'block',
      cursorBlink: true,
    });
    expect(
      changedDialogValues(offered, {
        theme: 'pendra',
        fontSize: 20,
        cursorStyle: 'block',
        cursorBlink: true,
      }),
    ).toEqual({ fontSize: 20 });
    expect(
      changedDialogValues(offered, {
        theme: 'pendra',
        fontSize: 14,
        cursorStyle: 'block',
        cursorBlink: true,
      }),
    ).toEqual({});
  });
});
