// Places in the window for the panels that other parts of the program bring: the AI sidebar, the
// file tree, the editor workspace and the browser panel. Until a panel registers, its place stays
// empty and the frame behaves as if that panel were closed.
import type { ComponentType } from 'react';

export interface BrowserPanelBridge {
  panelOpen(): boolean;
  tabCount(): number;
  /** Opens an address as a browser tab placed over the given page rectangle. */
  openTab(url: string, bounds: { x: number; y: number; w: number; h: number }): Promise<void>;
  open(): void;
  minimize(): void;
  restore(bounds: { x: number; y: number; w: number; h: number }): void;
  closeAll(): void;
  subscribe(listener: () => void): () => void;
}

/** What the status bar shows of the editor's active file. */
export interface EditorFigures {
  path: string;
  line: number;
  column: number;
  languageName: string;
}

export interface EditorBridge {
  hasActiveFile(): boolean;
  hasOpenFiles(): boolean;
  /** The terminals give way to the editor. */
  maximized(): boolean;
  /** The active file's figures while the keyboard focus is inside the workspace, else null. */
  focusedFigures(): EditorFigures | null;
  /** Opens the files kept in the settings, in order, and shows `active`. */
  restore(paths: string[], active: string | null | undefined): void;
  subscribe(listener: () => void): () => void;
}

export interface PanelSlots {
  aiSidebar: ComponentType | null;
  fileTree: ComponentType | null;
  editor: ComponentType | null;
  browserPanel: ComponentType | null;
  browser: BrowserPanelBridge | null;
  editorState: EditorBridge | null;
}

export const panelSlots: PanelSlots = {
  aiSidebar: null,
  fileTree: null,
  editor: null,
  browserPanel: null,
  browser: null,
  editorState: null,
};

const slotListeners = new Set<() => void>();

export function registerPanels(panels: Partial<PanelSlots>): void {
  Object.assign(panelSlots, panels);
  for (const listener of [...slotListeners]) listener();
}

/** Called whenever a panel registers, so the frame can show it without a reload. */
export function subscribeSlots(listener: () => void): () => void {
  slotListeners.add(listener);
  return () => slotListeners.delete(listener);
}
