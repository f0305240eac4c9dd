// The translation layer: one French bundle, namespace "core". Plural choice and missing texts are ours
// (translate below), because i18next's own fallback order differs from the interface's rule.
import i18next, { type i18n as I18n } from "i18next";
import { useCallback } from "react";
import { initReactI18next, useTranslation } from "react-i18next";
import core from "./locales/fr/core.json";

export const i18n: I18n = i18next.createInstance();

void i18n.use(initReactI18next).init({
  lng: "fr",
  fallbackLng: "fr",
  resources: { fr: { core } },
  ns: ["core"],
  defaultNS: "core",
  keySeparator: ".",
  nsSeparator: ":",
  initAsync: false,
  returnNull: false,
  interpolation: { escapeValue: false },
  react: { useSuspense: false },
});

/** The languages that have a "core" bundle. */
export const LANGUAGES: readonly string[] = Object.keys(i18n.options.resources ?? {}).filter((lng) =>
  i18n.hasResourceBundle(lng, "core"),
);

export type Values = Record<string, string | number | undefined>;

function splitNs(key: string): [string, string] {
  const at = key.indexOf(":");
  return at > 0 ? [key.slice(0, at), key.slice(at + 1)] : ["core", key];
}

/** The text stored under a key in the current language or its fallback; objects and absences are none. */
export function textOf(key: string): string | undefined {
  const [ns, path] = splitNs(key);
  for (const lng of [i18n.language, "fr"]) {
    const value = i18n.getResource(lng, ns, path) as unknown;
    if (typeof value === "string") return value;
  }
  return undefined;
}

/**
 * The key a count selects: `_zero` for exactly 0, then the language's plural category, then the bare key,
 * then `_other`; undefined when none of them holds a text.
 */
export function pluralKey(key: string, count: number): string | undefined {
  const candidates: string[] = [];
  if (count === 0) candidates.push(`${key}_zero`);
  candidates.push(`${key}_${new Intl.PluralRules(i18n.language).select(count)}`, key, `${key}_other`);
  return candidates.find((k) => textOf(k) !== undefined);
}

const numbers = new Map<string, Intl.NumberFormat>();

/** A number as the interface language writes it: "20 000", "1,5". */
export function formatNumber(value: number, language: string = i18n.language): string {
  let format = numbers.get(language);
  if (format === undefined) {
    format = new Intl.NumberFormat(language, { maximumFractionDigits: 3 });
    numbers.set(language, format);
  }
  return format.format(value);
}

/**
 * Fills `{{name}}` placeholders; one without a value becomes empty text, never "undefined". Numbers are
 * written in the language's way, digits grouped ("20 000 morceaux"); texts are inserted as they are.
 */
export function interpolate(text: string, values?: Values): string {
  return text.replace(/\{\{\s*([\w.-]+)\s*\}\}/g, (_, name: string) => {
    const value = values?.[name];
    if (value === undefined) return "";
    return typeof value === "number" && Number.isFinite(value) ? formatNumber(value) : String(value);
  });
}

/**
 * A view text: the key's text with its placeholders filled. A `count` value chooses the plural form and
 * prints with its digits grouped. A key without a text yields `fallback` when given, else the key itself.
 */
export function translate(key: string, values?: Values, fallback?: string): string {
  const count = values?.count;
  const chosen = typeof count === "number" ? pluralKey(key, count) : key;
  const text = chosen === undefined ? undefined : textOf(chosen);
  return text === undefined ? (fallback ?? key) : interpolate(text, values);
}

export type Translate = (key: string, values?: Values, fallback?: string) => string;

/** `translate` for views: they draw again when the interface language changes. */
export function useT(): Translate {
  const { i18n: instance } = useTranslation();
  const language = instance.language;
  // The language is the dependency: a new function tells memoised children to draw again.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useCallback<Translate>((key, values, fallback) => translate(key, values, fallback), [language]);
}
