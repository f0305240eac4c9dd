// The clock time the studio shows for saves and autosaves.
import { i18n } from "../../i18n";

/** The locale's hour and minute of a time, or nothing for none. */
export function clockTime(ms: number | null, locale = i18n.language): string {
  if (ms === null) return "";
  return new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }).format(ms);
}
