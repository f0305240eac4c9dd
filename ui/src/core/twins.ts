// Projects keep their document's name wherever they go: an archive imported beside its original lands in
// "<name> (2).zorvane" under the same name. Where such twins are listed, the end of each one's folder path
// that no other twin shares is what tells them apart.
import { fold } from "./fold";

export interface Named {
  name: string;
  path: string;
}

function parts(path: string): string[] {
  return path.split("/").filter((part) => part !== "");
}

/**
 * For each entry whose name (trimmed, folded as the searches fold it) another entry also bears: the
 * shortest end of its path, in whole folders, that is its own among those twins ("Maquette (2).zorvane",
 * or "Ailleurs/Maquette.zorvane" when two folders have the same name). Entries without a twin are absent.
 */
export function twinFolders(entries: readonly Named[]): ReadonlyMap<string, string> {
  const byName = new Map<string, string[]>();
  for (const { name, path } of entries) {
    const key = fold(name.trim());
    const group = byName.get(key);
    if (group) group.push(path);
    else byName.set(key, [path]);
  }
  const out = new Map<string, string>();
  for (const paths of byName.values()) {
    if (paths.length < 2) continue;
    const split = paths.map(parts);
    split.forEach((own, i) => {
      const tail = (k: number, p: string[]) => p.slice(-k).join("/");
      let k = 1;
      while (k < own.length && split.some((other, j) => j !== i && tail(k, other) === tail(k, own))) k++;
      out.set(paths[i], tail(k, own));
    });
  }
  return out;
}
