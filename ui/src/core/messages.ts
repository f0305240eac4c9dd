// Sentences for what the back end reports: AppErrors, job log entries and job steps, looked up under
// "codes." in the message table, with their parameters formatted as the interface prints them.
import { i18n, interpolate, pluralKey, textOf, type Values } from "../i18n";
import { localDetail } from "./details";
import { formatBytes, formatDb, formatLength } from "./format";

export interface Message {
  code: string;
  params?: Record<string, string | undefined> | null;
}

// A parameter that should be a number and is not prints as received.
function numeric(raw: string, format: (n: number) => string): string {
  const n = Number(raw);
  return raw.trim() !== "" && Number.isFinite(n) ? format(n) : raw;
}

function values({ code, params }: Message): Values {
  const out: Values = {};
  const lng = i18n.language;
  for (const [name, raw] of Object.entries(params ?? {})) {
    if (raw === undefined || raw === null) continue;
    const text = String(raw);
    if (name === "bytes") out[name] = numeric(text, (n) => formatBytes(n, lng));
    else if (name === "count") {
      const n = Number(text);
      out[name] = Number.isFinite(n) ? n : text;
    } else if (name.endsWith("Db")) out[name] = numeric(text, (n) => formatDb(n, lng));
    else if (name === "duration") out[name] = numeric(text, formatLength);
    else if (name === "detail") out[name] = localDetail(text, code);
    else out[name] = text;
  }
  return out;
}

export function tMessage(message: Message): string {
  const vars = values(message);
  const key = `codes.${message.code}`;
  const chosen = typeof vars.count === "number" ? pluralKey(key, vars.count) : key;
  const text = chosen === undefined ? undefined : textOf(chosen);
  if (text === undefined) {
    return interpolate(textOf("codes.unknown") ?? "{{detail}}", { detail: message.code });
  }
  return interpolate(text, vars);
}
