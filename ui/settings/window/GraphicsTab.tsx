// The settings window's Graphics tab: the cursor, the window, pane dimming, the tabs and the
// experimental markdown styling. Every control writes its key at once.
import type { CursorStyle, SettingsDocument, TabBarPosition, TabStyle } from '../SettingsDocument';
import { updateSettings } from '../settingsStore';
import { Code, PresetButtons, Row, Section, Slider, Switch } from './controls';

const CURSOR_STYLES: readonly (readonly [string, CursorStyle])[] = [
  ['Block', 'block'],
  ['Underline', 'underline'],
  ['Bar', 'bar'],
];
export const PANE_DIM_PRESETS: readonly (readonly [string, number])[] = [
  ['Off', 0],
  ['Subtle', 0.22],
  ['Strong', 0.4],
];
const TAB_STYLES: readonly (readonly [string, TabStyle])[] = [
  ['Browser', 'browser'],
  ['Classic', 'classic'],
  ['Pill', 'pill'],
];
const TAB_POSITIONS: readonly (readonly [string, TabBarPosition])[] = [
  ['Top', 'top'],
  ['Left', 'left'],
];

/** A value read from a configuration file is rarely exactly a preset. */
export const dimMatches = (preset: number, setting: number) => Math.abs(preset - setting) <= 0.01;

const write = (patch: Partial<SettingsDocument>) => updateSettings(patch);

export function GraphicsTab({ settings }: { settings: SettingsDocument }) {
  return (
    <div role="tabpanel" aria-label="Graphics">
      <Section label="Cursor">
        <Row label="Style">
          <PresetButtons
            label="Cursor style"
            presets={CURSOR_STYLES}
            setting={settings.cursorStyle}
            onPick={(cursorStyle) => write({ cursorStyle })}
          />
        </Row>
        <Row label="Blink">
          <Switch
            label="Blink"
            checked={settings.cursorBlink}
            onChange={(cursorBlink) => write({ cursorBlink })}
          />
        </Row>
      </Section>
      <Section label="Window">
        <Row label="Opacity">
          <Slider
            label="Opacity"
            min={50}
            max={100}
            step={1}
            value={Math.round(settings.opacity * 100)}
            shown={`${Math.round(settings.opacity * 100)}%`}
            onChange={(value) => write({ opacity: value / 100 })}
          />
        </Row>
        <Row label="Padding">
          <Slider
            label="Padding"
            min={0}
            max={24}
            step={1}
            value={settings.padding}
            shown={`${settings.padding}px`}
            onChange={(padding) => write({ padding })}
          />
        </Row>
        <Row label="Scrollback">
          <Slider
            label="Scrollback"
            min={1000}
            max={50000}
            step={1000}
            value={settings.scrollbackLines}
            shown={settings.scrollbackLines.toLocaleString()}
            onChange={(scrollbackLines) => write({ scrollbackLines })}
          />
        </Row>
      </Section>
      <Section label="Panes">
        <Row label="Dim">
          <PresetButtons
            label="Pane dimming"
            presets={PANE_DIM_PRESETS}
            matches={dimMatches}
            setting={settings.inactivePaneDim}
            onPick={(inactivePaneDim) => write({ inactivePaneDim })}
          />
        </Row>
        <p className="text-xs text-muted-foreground">
          How much to fade panes that are not focused. The active pane&apos;s outline reads clearly
          with two panes and much less so with five, where a little dimming everywhere else is an
          easier signal to find than a thin line.
        </p>
      </Section>
      <Section label="Tabs">
        <Row label="Style">
          <PresetButtons
            label="Tab style"
            presets={TAB_STYLES}
            setting={settings.tabStyle}
            onPick={(tabStyle) => write({ tabStyle })}
          />
        </Row>
        <Row label="Position">
          <PresetButtons
            label="Tab bar position"
            presets={TAB_POSITIONS}
            setting={settings.tabBarPosition}
            onPick={(tabBarPosition) => write({ tabBarPosition })}
          />
        </Row>
        <Row label="Steady">
          <span className="text-xs text-muted-foreground">
            Keep tab titles and animations still
          </span>
          <Switch
            label="Steady"
            checked={settings.steadyTabs}
            onChange={(on) => write({ steadyTabs: on === true })}
          />
        </Row>
        <p className="text-xs text-muted-foreground">
          Pick between browser, classic terminal, and pill tabs, and move the tab bar to the left
          when you want more vertical room. Steady tabs keep the name a tab was opened with and stop
          the activity shimmer — useful once you keep a lot of them open.
        </p>
      </Section>
      <Section label="Experimental">
        <Row label="Markdown styling">
          <Switch
            label="Markdown styling"
            checked={settings.experimentalMarkdownStyling}
            onChange={(experimentalMarkdownStyling) => write({ experimentalMarkdownStyling })}
          />
        </Row>
        <p className="text-xs text-muted-foreground">
          Resize heading rows (<Code>#</Code> through <Code>######</Code>) in terminal output so
          markdown-style text reads at scale. The original characters stay visible. Off by default —
          the renderer takes a different path for variable row heights, so toggle off if you hit
          visual artifacts.
        </p>
      </Section>
    </div>
  );
}
