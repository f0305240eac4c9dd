// Interface state that lives only as long as the window: sidebar, library drawer, open module tabs (the
// least recently used beyond the limit is closed) and the play queue. Nothing here is saved.
import { create } from "zustand";

export const MAX_OPEN_MODULES = 4;

export interface UiState {
  sidebarCollapsed: boolean;
  libraryOpen: boolean;
  openModules: string[];
  recentModules: string[];
  queue: number[];
  toggleSidebar(): void;
  setLibraryOpen(open: boolean): void;
  touchModule(id: string): void;
  closeModule(id: string): void;
  enqueue(fileId: number): void;
  dequeue(index: number): void;
  clearQueue(): void;
  shiftQueue(): number | undefined;
}

export const useUi = create<UiState>()((set, get) => ({
  sidebarCollapsed: false,
  libraryOpen: false,
  openModules: [],
  recentModules: [],
  queue: [],

  toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
  setLibraryOpen: (open) => set({ libraryOpen: open }),

  touchModule: (id) =>
    set((s) => {
      const recent = [...s.recentModules.filter((m) => m !== id), id];
      const open = s.openModules.includes(id) ? s.openModules : [...s.openModules, id];
      if (open.length <= MAX_OPEN_MODULES) return { openModules: open, recentModules: recent };
      // The module just touched is the last of `recent`, so it is never the one evicted.
      const evicted = recent[0];
      return { openModules: open.filter((m) => m !== evicted), recentModules: recent.slice(1) };
    }),

  closeModule: (id) =>
    set((s) =>
      s.openModules.includes(id)
        ? { openModules: s.openModules.filter((m) => m !== id), recentModules: s.recentModules.filter((m) => m !== id) }
        : s,
    ),

  enqueue: (fileId) => set((s) => ({ queue: [...s.queue, fileId] })),
  dequeue: (index) =>
    set((s) =>
      Number.isInteger(index) && index >= 0 && index < s.queue.length
        ? { queue: s.queue.filter((_, i) => i !== index) }
        : s,
    ),
  clearQueue: () => set({ queue: [] }),
  shiftQueue: () => {
    const [first, ...rest] = get().queue;
    if (first === undefined) return undefined;
    set({ queue: rest });
    return first;
  },
}));
