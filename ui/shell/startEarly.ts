// What the main window's first terminal waits for, begun while the interface is still being
// evaluated and first drawn: the settings, which the shell's first effect would ask for only
// after the first render, and once they are known the terminal's faces, which the pane would
// ask for only after its own render. Those later askers find the work done or under way.
import { hasNativeBridge } from '../bridge/native';
import { getSettings, loadSettingsAtStart } from '../settings/settingsStore';
import { loadTerminalFonts } from '../terminal/render/terminalFontFamily';
import { terminalFontOf } from '../terminal/pane/terminalFont';

export function startEarly(): void {
  if (!hasNativeBridge()) return;
  loadSettingsAtStart()
    .then(() => {
      const { family, size } = terminalFontOf(getSettings());
      return loadTerminalFonts(family, size);
    })
    // The shell reports a failed load of the settings, the pane one of its faces.
    .catch(() => {});
}
