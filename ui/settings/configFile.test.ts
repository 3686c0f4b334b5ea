import { describe, expect, it } from 'vitest';
import { OTHER_KEYBINDINGS } from '../common/keybindings/keybindings';
import { applyConfigOverrides, parseConfigFile, readConfigNumber } from './configFile';
import { getDefaultSettings } from './defaults';

const settingsOf = (text: string) => parseConfigFile(text).settings;

describe('configuration file lines', () => {
  it('skips comments, blank lines and lines without "=", and lets the later valid line win', () => {
    const text = [
      '# pendra configuration',
      'font-size = 18',
      '#font-size = 30',
      '   # font-size = 31',
      'font-size 20',
      '',
      '\tfont-family =  Iosevka Term, monospace  \r',
      'theme=nord\r',
      'theme = dracula',
      'cursor-style = beam', // invalid: the earlier value would stay; there is none
    ].join('\n');
    expect(settingsOf(text)).toEqual({
      fontSize: 18,
      fontFamily: 'Iosevka Term, monospace',
      theme: 'dracula',
    });
  });

  it('keeps a value past its first "=", "#" included, and compares keys exactly', () => {
    expect(settingsOf('font-family = x = y # z\nFont-Size = 12\nTHEME = nord')).toEqual({
      fontFamily: 'x = y # z',
    });
  });

  it('lets an invalid line leave an earlier valid value in force', () => {
    expect(settingsOf('font-size = 18\nfont-size = large\nfont-size = 0\nfont-size =')).toEqual({
      fontSize: 18,
    });
    expect(settingsOf('cursor-style = bar\ncursor-style = Bar')).toEqual({ cursorStyle: 'bar' });
  });

  it('ignores unknown keys and the native updater keys', () => {
    expect(parseConfigFile('updater.endpoint = https://x\nwhatever = 1\n__proto__ = 1')).toEqual({
      settings: {},
      keybindings: {},
    });
  });
});

describe('conversions', () => {
  // [line, expected setting value (undefined: ignored)]
  const cases: [string, string, unknown][] = [
    // Numbers are clamped to the ranges the interface offers.
    ['font-size = 1000', 'fontSize', 24],
    ['font-size = 3', 'fontSize', 10],
    ['font-size = 13.5', 'fontSize', 13.5],
    ['font-size = 1e1', 'fontSize', 10],
    ['font-size = 0x10', 'fontSize', undefined],
    ['font-size = 16px', 'fontSize', undefined],
    ['font-size = -0', 'fontSize', undefined],
    ['opacity = 0.2', 'opacity', 0.5],
    ['opacity = .75', 'opacity', 0.75],
    ['opacity = 0', 'opacity', undefined],
    ['command-history-limit = 100000', 'commandHistoryLimit', 500],
    ['command-history-limit = 5', 'commandHistoryLimit', 25],
    ['padding = 100', 'padding', 24],
    ['padding = -4', 'padding', 0],
    ['padding = 0', 'padding', 0],
    ['padding =', 'padding', undefined],
    ['sidebar-width = 1000', 'sidebarWidth', 420],
    ['sidebar-width = 10', 'sidebarWidth', 140],
    ['sidebar-width = 1e999', 'sidebarWidth', undefined],
    ['project-memory-days = 400', 'projectMemoryDays', 365],
    ['project-memory-days = 2.5', 'projectMemoryDays', 3],
    ['project-memory-days = 0.2', 'projectMemoryDays', 1],
    ['project-memory-days = 0', 'projectMemoryDays', undefined],
    ['project-memory-days = -3', 'projectMemoryDays', undefined],
    // Choices.
    ['ai-panel-position = bottom', 'aiPanelPosition', 'bottom'],
    ['ai-panel-position = top', 'aiPanelPosition', undefined],
    ['ai-context-budget = generous', 'aiContextBudget', 'generous'],
    ['attach-context-to-cli-agents = never', 'attachContextToCliAgents', 'never'],
    ['attach-context-to-cli-agents = sometimes', 'attachContextToCliAgents', undefined],
    // Texts.
    ['ai-project-id =', 'aiProjectId', ''],
    ['ai-context-servers = github, , docs ,', 'aiContextServers', ['github', 'docs']],
    ['ai-context-servers =', 'aiContextServers', []],
    // Switches are written one way only.
    ['local-ai-only = true', 'localAiOnly', true],
    ['local-ai-only = TRUE', 'localAiOnly', false],
    ['remember-projects = yes', 'rememberProjects', false],
    ['allow-cloud-ai-context = no', 'allowCloudAiContext', true],
    ['allow-cloud-ai-context = false', 'allowCloudAiContext', false],
    ['api-key-in-keychain = False', 'apiKeyInKeychain', true],
    ['encrypt-agent-transcripts = false', 'encryptAgentTranscripts', false],
  ];
  it.each(cases)('%j sets %s to %j', (line, setting, expected) => {
    const settings = settingsOf(line) as Record<string, unknown>;
    if (expected === undefined) expect(settings).not.toHaveProperty(setting);
    else expect(settings[setting]).toEqual(expected);
  });

  it('reads numbers from the whole value only', () => {
    expect(
      ['', '-2.5e-1', '+7', '1.', ' 1', '1,5', 'Infinity', 'NaN'].map(readConfigNumber),
    ).toEqual([0, -0.25, 7, 1, undefined, undefined, undefined, undefined]);
  });
});

describe('keybind lines', () => {
  it('rebinds actions of the table with normalised chords and ignores other ids', () => {
    const { keybindings } = parseConfigFile(
      [
        'keybind.new_tab = cmd+shift+t',
        'keybind.search = ctrl + alt + f',
        'keybind.clear_screen =',
        'keybind.quit_app = ctrl+q',
        'keybind.toString = ctrl+q',
        'keybind. = ctrl+q',
      ].join('\n'),
    );
    expect(keybindings).toEqual({ new_tab: 'Cmd+Shift+T', search: 'Ctrl+Alt+F', clear_screen: '' });
  });
});

describe('applying overrides', () => {
  it('lays settings and keybindings over the document without changing it', () => {
    const document = getDefaultSettings();
    document.customTheme = { ...document.customTheme, background: '#000000' };
    const before = structuredClone(document);
    const next = applyConfigOverrides(
      document,
      parseConfigFile('font-size = 18\nkeybind.new_tab = ctrl+t'),
    );
    expect(document).toEqual(before);
    expect(next.fontSize).toBe(18);
    expect(next.keybindings).toEqual({ ...OTHER_KEYBINDINGS, new_tab: 'Ctrl+T' });
    expect(next.customTheme).toEqual(document.customTheme);
    expect(next.customTheme.name).toBe('Custom');
  });
});
