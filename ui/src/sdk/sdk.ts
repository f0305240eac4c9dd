// The object a module's `mount` receives: identity, the page's own view library, texts, formatting, the
// application's components, jobs, storage and the service groups. Modules run in the page with the
// application's rights; the permission checks here keep a module within what its manifest declared and
// the user saw before installing it. They are not isolation: trust comes from the package signature.
import * as viewLibrary from "react";
import * as elementRuntime from "react/jsx-runtime";
import type { ReactNode } from "react";
import { i18n, translate, type Values } from "../i18n";
import type { ModuleView } from "../core/catalog";
import { formatBpm, formatBytes, formatClock, formatDuration, formatKeyName, formatKeyShort } from "../core/format";
import { type AppError, toAppError } from "../core/appError";
import { call } from "../core/ipc";
import { tMessage } from "../core/messages";
import { services, type Gate } from "./services";
import { useJob, waitJob } from "./jobs";
import { moduleUi } from "./ui";

export interface ModuleRoot {
  render(node: ReactNode): void;
  unmount(): void;
}

export type CreateRoot = (element: Element) => ModuleRoot;

export type ModuleEntry = {
  mount(element: HTMLElement, sdk: ZorvaneSdk): void | (() => void);
};

export const API_VERSION = 1;

export function denied(permission: string): AppError {
  return { code: "modules.permissionDenied", params: { permission } };
}

export function createSdk(module: ModuleView, navigate: (path: string) => void, createRoot: CreateRoot) {
  const permissions: readonly string[] = [...module.permissions];
  const language = i18n.language;
  const ns = `mod.${module.id}`;

  const has = (permission: string) => permissions.includes(permission);
  const gate: Gate = {
    allowed:
      <A extends unknown[], R>(permission: string, operation: (...args: A) => Promise<R>) =>
      (...args: A): Promise<R> => {
        if (!has(permission)) return Promise.reject(denied(permission));
        try {
          return operation(...args);
        } catch (e) {
          return Promise.reject(toAppError(e));
        }
      },
    sync:
      <A extends unknown[], R>(permission: string, operation: (...args: A) => R) =>
      (...args: A): R => {
        if (!has(permission)) throw denied(permission);
        return operation(...args);
      },
  };

  const storage = {
    async get(key: string): Promise<unknown> {
      const text = await call("module_data_get", { module: module.id, key });
      if (text === null || text === undefined) return null;
      try {
        return JSON.parse(text);
      } catch (e) {
        throw toAppError(e);
      }
    },
    async set(key: string, value: unknown): Promise<void> {
      // A value JSON cannot hold (a function, undefined) is stored as nothing, like null.
      const text = value === null || value === undefined ? null : (JSON.stringify(value) ?? null);
      await call("module_data_set", { module: module.id, key, value: text });
    },
  };

  return {
    apiVersion: API_VERSION,
    moduleId: module.id,
    moduleVersion: module.version ?? "",
    viewLibrary,
    elementRuntime,
    createRoot,
    language,

    addTranslations(lng: string, resources: Record<string, unknown>): void {
      i18n.addResourceBundle(lng, ns, resources, true, true);
    },

    t(key: string, options?: Record<string, unknown>): string {
      const values: Values = {};
      for (const [name, v] of Object.entries(options ?? {})) {
        // The namespace is always the module's own.
        if (name === "ns") continue;
        if (typeof v === "string" || typeof v === "number") values[name] = v;
        else if (v !== undefined && v !== null) values[name] = String(v);
      }
      return translate(`${ns}:${key}`, values, key);
    },

    message: (error: unknown): string => tMessage(toAppError(error)),
    navigate,

    format: {
      bytes: (n: number) => formatBytes(n, language),
      clock: (seconds: number) => formatClock(seconds),
      duration: (ms: number) => formatDuration(ms),
      bpm: (bpm: number) => formatBpm(bpm, language),
      keyName: (index: number, shift = 0) => formatKeyName(index, shift, translate),
      keyShort: (index: number, shift = 0) => formatKeyShort(index, shift),
    },

    ui: moduleUi,
    useJob,
    waitJob,

    window: {
      async setFullscreen(on: boolean): Promise<void> {
        await call("plugin:window|set_fullscreen", { value: on });
      },
    },

    storage,
    ...services(gate),
  };
}

export type ZorvaneSdk = ReturnType<typeof createSdk>;
