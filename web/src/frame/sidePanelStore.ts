import { create } from 'zustand';

export interface SidePanelStore {
  /** The AI sidebar is shown. */
  open: boolean;
  fileTreeOpen: boolean;
  toggle(): void;
  setOpen(open: boolean): void;
  toggleFileTree(): void;
  setFileTreeOpen(open: boolean): void;
}

export const useSidePanelStore = create<SidePanelStore>((set) => ({
  open: false,
  fileTreeOpen: false,
  toggle: () => set((s) => ({ open: !s.open })),
  setOpen: (open) => set({ open }),
  toggleFileTree: () => set((s) => ({ fileTreeOpen: !s.fileTreeOpen })),
  setFileTreeOpen: (fileTreeOpen) => set({ fileTreeOpen }),
}));
