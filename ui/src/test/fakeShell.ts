// A stand-in for the shell's bridge: answers commands from handlers, records every call in order, and
// delivers events to the page's listeners. Modules read the bridge when they load, so a test installs it
// and then imports what it tests afresh (`fresh`).
import { vi } from "vitest";
import type { ShellBridge } from "../core/ipc";

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeShell {
  calls: { cmd: string; args?: Record<string, unknown> }[];
  on(cmd: string, handler: Handler): void;
  emit(event: string, payload?: unknown): void;
  listeners(event: string): number;
  /** A command whose answer the test gives later. */
  hold(cmd: string): { resolve(value: unknown): void; reject(error: unknown): void }[];
}

export function installShell(handlers: Record<string, Handler> = {}): FakeShell {
  const table = new Map<string, Handler>(Object.entries(handlers));
  const subscribers = new Map<string, Set<(payload: unknown) => void>>();
  const calls: FakeShell["calls"] = [];
  const bridge: ShellBridge = {
    invoke: async (cmd, args) => {
      calls.push(args === undefined ? { cmd } : { cmd, args });
      const handler = table.get(cmd);
      if (!handler) {
        if (cmd.startsWith("plugin:")) return null;
        throw `Command ${cmd} not found`;
      }
      return handler(args);
    },
    listen: async (event, handler) => {
      const set = subscribers.get(event) ?? new Set();
      subscribers.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    convertFileSrc: (path) => `asset://localhost/${encodeURIComponent(path)}`,
  };
  window.__ZORVANE__ = bridge;
  return {
    calls,
    on: (cmd, handler) => table.set(cmd, handler),
    emit: (event, payload) => subscribers.get(event)?.forEach((h) => h(payload)),
    listeners: (event) => subscribers.get(event)?.size ?? 0,
    hold(cmd) {
      const pending: { resolve(value: unknown): void; reject(error: unknown): void }[] = [];
      table.set(
        cmd,
        () =>
          new Promise((resolve, reject) => {
            pending.push({ resolve, reject });
          }),
      );
      return pending;
    },
  };
}

export function removeShell(): void {
  delete window.__ZORVANE__;
}

/** Imports a module afresh, so that it sees the bridge (or its absence) installed now. */
export async function fresh<T>(load: () => Promise<T>): Promise<T> {
  vi.resetModules();
  return load();
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}
