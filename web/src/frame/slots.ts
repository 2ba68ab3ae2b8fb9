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

export interface EditorBridge {
  hasActiveFile(): boolean;
  hasOpenFiles(): boolean;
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

export function registerPanels(panels: Partial<PanelSlots>): void {
  Object.assign(panelSlots, panels);
}
