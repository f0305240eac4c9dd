// A language's own name for itself, first letter upper-cased by its rules ("fr" gives "Français").
export function languageName(code: string): string {
  let name: string | undefined;
  try {
    name = new Intl.DisplayNames([code], { type: "language" }).of(code);
  } catch {
    name = undefined;
  }
  if (!name) return code;
  const first = String.fromCodePoint(name.codePointAt(0)!);
  return first.toLocaleUpperCase(code) + name.slice(first.length);
}
