// The folding of every search of the page: the text as a French keyboard types it, in lower case and
// without accents, so that "ete" finds "Été" and "choeur" finds "Chœur".

// ASCII without the caret and the grave accent, the two that Unicode counts as diacritics.
const ASCII = /^[\0-\x5d\x5f\x61-\x7f]*$/;
const DIACRITIC = /\p{Diacritic}/gu;
// The ligatures have no decomposition: French writes them out as two letters where the keyboard lacks them.
const LIGATURE = /[œŒæÆ]/g;
const SPELLED: Record<string, string> = { œ: "oe", Œ: "oe", æ: "ae", Æ: "ae" };

/** Canonical decomposition, diacritics removed, œ and æ written out, lower case: "Chœur Été" folds to "choeur ete". */
export function fold(text: string): string {
  // Plain ASCII has nothing to decompose: most titles skip the costly part, which the first search of a
  // large library pays for every file.
  if (ASCII.test(text)) return text.toLowerCase();
  return text
    .normalize("NFD")
    .replace(DIACRITIC, "")
    .replace(LIGATURE, (c) => SPELLED[c])
    .toLowerCase();
}
