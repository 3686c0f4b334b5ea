// The file-tree pane: the folders and files of a project as an indented tree drawn through the
// terminal cell renderer. The work is FileTreeController's; this component holds the canvas
// (which takes the keyboard), the context menu and the confirmation a remote viewer's delete
// or rename waits for, and wires the shell's props to the controller.

import { useEffect, useRef, useState } from 'react';
import { invoke as bridgeInvoke } from '../bridge/commands';
import { logDiagnostic } from '../common/diagnostics/logDiagnostic';
import { IS_MAC_PLATFORM } from '../common/keybindings/keybindings';
import { DEFAULT_SETTINGS } from '../settings/defaults';
import { SETTING_RANGES, clampToRange, type SettingsDocument } from '../settings/SettingsDocument';
import type { ThemeRecord } from '../settings/themes';
import { writeClipboardText } from '../terminal/pane/clipboard';
import { pageScheduler } from '../terminal/pane/PaneScheduler';
import { loadTerminalFonts, terminalFontFamily } from '../terminal/render/terminalFontFamily';
import {
  FileTreeController,
  type TreeInvoke,
  type TreeMenu,
  type TreeUiState,
} from './FileTreeController';
import { publishFileTreeForTests } from './fileTreeTestHook';
import { lastSegment } from './treePaths';

export interface FilesPaneProps {
  /** A path (file or folder) whose folder seeds the tree. */
  seedPath: string;
  /** The seed's folder is the root; otherwise the project root above it. */
  exactRoot?: boolean;
  /** The file open in the tab's editor pane. */
  activePath?: string;
  settings: Pick<SettingsDocument, 'fontFamily' | 'fontSize'>;
  theme: ThemeRecord;
  isActive: boolean;
  onActivate?(): void;
  onOpenFile?(path: string): void;
  onTitleChange?(text: string): void;
  /** Whether a remote viewer is connected; without it nothing is mirrored. */
  isRemoteViewerConnected?(): boolean;
}

const MENU_RIGHT_MARGIN = 200;
const MENU_BOTTOM_MARGIN = 260;
const FALLBACK_CELL_HEIGHT = 16;

function fontSizeOf(size: unknown): number {
  return typeof size === 'number' && Number.isFinite(size)
    ? clampToRange(size, SETTING_RANGES.fontSize)
    : DEFAULT_SETTINGS.fontSize;
}

export function FilesPane(props: FilesPaneProps) {
  const { seedPath, exactRoot = false, activePath, settings, theme, isActive } = props;
  const propsRef = useRef(props);
  useEffect(() => {
    propsRef.current = props;
  });
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const [ui, setUi] = useState<TreeUiState | null>(null);
  const [controller] = useState(
    () =>
      new FileTreeController({
        invoke: bridgeInvoke as unknown as TreeInvoke,
        scheduler: pageScheduler,
        logDiagnostic,
        writeClipboard: writeClipboardText,
        theme,
        onUiChange: setUi,
      }),
  );
  const state = ui ?? controller.state;

  useEffect(() => {
    controller.setCallbacks({
      onActivate: () => propsRef.current.onActivate?.(),
      onOpenFile: (path) => propsRef.current.onOpenFile?.(path),
      onTitleChange: (text) => propsRef.current.onTitleChange?.(text),
      focus: () => canvasRef.current?.focus({ preventScroll: true }),
      isViewerConnected: () => propsRef.current.isRemoteViewerConnected?.() ?? false,
    });
    const unpublish = publishFileTreeForTests(controller);
    return () => {
      unpublish();
      controller.dispose();
    };
  }, [controller]);

  useEffect(() => {
    void controller.setSeed(seedPath, exactRoot);
  }, [controller, seedPath, exactRoot]);

  useEffect(() => controller.setActivePath(activePath ?? null), [controller, activePath]);

  const fontFamily = terminalFontFamily(settings.fontFamily);
  const fontSize = fontSizeOf(settings.fontSize);
  useEffect(() => {
    const canvas = canvasRef.current;
    const box = boxRef.current;
    if (!canvas || !box) return;
    let cancelled = false;
    let observer: ResizeObserver | null = null;
    const fit = () => {
      const { width, height } = box.getBoundingClientRect();
      controller.fit(width, height);
    };
    const build = () => {
      if (cancelled) return;
      controller.attachRenderer(canvas, fontFamily, fontSize);
      fit();
      observer = new ResizeObserver(fit);
      observer.observe(box);
    };
    // The renderer is made once the box has a size, and its atlas measures the font, so the
    // font's faces are loaded first.
    loadTerminalFonts(fontFamily, fontSize).then(build, (error: unknown) => {
      logDiagnostic('warn', 'renderer', 'File tree font failed to load', error);
      build();
    });
    return () => {
      cancelled = true;
      observer?.disconnect();
      controller.disposeRenderer();
    };
  }, [controller, fontFamily, fontSize]);

  useEffect(() => controller.setTheme(theme), [controller, theme]);
  useEffect(() => {
    controller.setActive(isActive);
    if (isActive) canvasRef.current?.focus({ preventScroll: true });
  }, [controller, isActive]);

  // The wheel listener must not be passive: the page would scroll along.
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const cellHeight = controller.renderer?.cellHeight || FALLBACK_CELL_HEIGHT;
      const lines = event.deltaMode === 1 ? event.deltaY : event.deltaY / cellHeight;
      controller.scrollRows(lines);
    };
    box.addEventListener('wheel', onWheel, { passive: false });
    return () => box.removeEventListener('wheel', onWheel);
  }, [controller]);

  // A press anywhere outside the open menu closes it.
  useEffect(() => {
    if (state.menu === null) return;
    const onDown = (event: PointerEvent) => {
      if (!(event.target as Element | null)?.closest?.('[data-testid=file-tree-menu]'))
        controller.closeMenu();
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [controller, state.menu]);

  const rowAt = (event: React.MouseEvent) => {
    const canvas = canvasRef.current as HTMLCanvasElement;
    const rect = canvas.getBoundingClientRect();
    const cell = controller.view?.pixelToCell(event.clientX - rect.left, event.clientY - rect.top);
    return cell?.row ?? -1;
  };

  const fontStyle = { fontFamily, fontSize: Math.max(11, fontSize - 2) };
  return (
    <div
      className="relative h-full w-full overflow-hidden"
      data-testid="files-pane"
      style={{ background: theme.background }}
      // Activation comes first (capture), so a file the press opens can take the focus from it.
      onPointerDownCapture={() => props.onActivate?.()}
    >
      <div ref={boxRef} className="absolute inset-0 overflow-hidden">
        <canvas
          ref={canvasRef}
          tabIndex={0}
          aria-label="File tree"
          data-testid="file-tree-canvas"
          className="absolute top-0 left-0 block outline-none select-none"
          onPointerDown={(event) => {
            if (event.button !== 0) return;
            // The focus is given here, not by the press's default action, which would come
            // after (and take back) the focus of an editor pane the click opens.
            event.preventDefault();
            event.currentTarget.focus({ preventScroll: true });
            controller.clickRow(rowAt(event));
          }}
          onContextMenu={(event) => {
            event.preventDefault();
            props.onActivate?.();
            controller.contextRow(rowAt(event), event.clientX, event.clientY);
          }}
          onKeyDown={(event) => {
            if (controller.treeKeyDown(event.nativeEvent)) {
              event.preventDefault();
              event.stopPropagation();
            }
          }}
        />
      </div>
      {state.menu !== null && (
        <TreeContextMenu
          menu={state.menu}
          theme={theme}
          font={fontStyle}
          onChoose={(choice) => {
            const row = state.menu?.row ?? null;
            controller.closeMenu();
            if (choice === 'open' && row !== null) controller.activateEntry(row);
            else if (choice === 'rename') controller.startRename();
            else if (choice === 'duplicate') void controller.duplicateSelected();
            else if (choice === 'copy') controller.copySelectedPath();
            else if (choice === 'new-file') controller.startCreate(false);
            else if (choice === 'new-folder') controller.startCreate(true);
            else if (choice === 'delete') controller.armDelete();
          }}
        />
      )}
      {state.remoteConfirmation !== null && (
        <div
          role="alertdialog"
          data-testid="file-tree-remote-confirmation"
          className="absolute right-2 bottom-8 left-2 flex flex-col gap-2 rounded px-3 py-2"
          style={{ ...fontStyle, background: theme.tabActive, color: theme.foreground }}
        >
          <span>
            {state.remoteConfirmation.kind === 'delete'
              ? `A remote viewer asks to delete ${lastSegment(state.remoteConfirmation.path)}.`
              : `A remote viewer asks to rename ${lastSegment(state.remoteConfirmation.path)} to ${state.remoteConfirmation.name}.`}
          </span>
          <div className="flex justify-end gap-2">
            <button
              type="button"
              className="rounded border px-2 py-0.5"
              onClick={() => void controller.answerRemoteConfirmation(false)}
            >
              Cancel
            </button>
            <button
              type="button"
              className="rounded border px-2 py-0.5"
              onClick={() => void controller.answerRemoteConfirmation(true)}
            >
              {state.remoteConfirmation.kind === 'delete' ? 'Delete' : 'Rename'}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

type MenuChoice = 'open' | 'rename' | 'duplicate' | 'copy' | 'new-file' | 'new-folder' | 'delete';

/** The context menu's key hints, in the platform's own key names. */
export function treeMenuHints(mac: boolean) {
  return mac
    ? { duplicate: '⌘D', copy: '⌘C', newFolder: '⇧N', delete: '⌫' }
    : { duplicate: 'Ctrl+D', copy: 'Ctrl+C', newFolder: 'Shift+N', delete: 'Backspace' };
}
const TREE_MENU_HINTS = treeMenuHints(IS_MAC_PLATFORM);

function TreeContextMenu(props: {
  menu: TreeMenu;
  theme: ThemeRecord;
  font: React.CSSProperties;
  onChoose(choice: MenuChoice): void;
}) {
  const { menu, theme } = props;
  const row = menu.row;
  const items: ({ id: MenuChoice; label: string; hint: string; danger?: boolean } | null)[] = [
    ...(row !== null && !row.isDir ? [{ id: 'open' as const, label: 'Open', hint: '' }] : []),
    ...(row !== null
      ? [
          { id: 'rename' as const, label: 'Rename', hint: 'F2' },
          { id: 'duplicate' as const, label: 'Duplicate', hint: TREE_MENU_HINTS.duplicate },
          { id: 'copy' as const, label: 'Copy path', hint: TREE_MENU_HINTS.copy },
          null,
        ]
      : []),
    { id: 'new-file', label: 'New file', hint: 'N' },
    { id: 'new-folder', label: 'New folder', hint: TREE_MENU_HINTS.newFolder },
    ...(row !== null
      ? [
          null,
          { id: 'delete' as const, label: 'Delete', hint: TREE_MENU_HINTS.delete, danger: true },
        ]
      : []),
  ];
  const left = Math.max(0, Math.min(menu.x, window.innerWidth - MENU_RIGHT_MARGIN));
  const top = Math.max(0, Math.min(menu.y, window.innerHeight - MENU_BOTTOM_MARGIN));
  return (
    <div
      role="menu"
      data-testid="file-tree-menu"
      className="fixed z-50 min-w-44 rounded-md py-1 shadow-lg backdrop-blur"
      style={{
        ...props.font,
        left,
        top,
        background: theme.tabActive,
        color: theme.foreground,
        border: `1px solid ${theme.tabHover}`,
      }}
    >
      {items.map((item, index) =>
        item === null ? (
          <div
            key={`separator-${index}`}
            className="my-1 h-px"
            style={{ background: theme.tabHover }}
          />
        ) : (
          <button
            key={item.id}
            type="button"
            role="menuitem"
            className="flex w-full items-center justify-between gap-6 px-3 py-1 text-left hover:bg-white/10"
            style={item.danger ? { color: '#ef4444' } : undefined}
            onClick={() => props.onChoose(item.id)}
          >
            <span>{item.label}</span>
            <span className="opacity-60">{item.hint}</span>
          </button>
        ),
      )}
    </div>
  );
}
