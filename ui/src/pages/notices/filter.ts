// The notices filter: every word of the query, folded, in the package's folded name, licence and what the
// name covers (its source project and library files).
import { fold } from "../../core/fold";
import type { Ecosystem, NoticePackage } from "../../core/notices";

export function filterNotices(
  packages: readonly NoticePackage[],
  query: string,
  ecosystem: "all" | Ecosystem,
): NoticePackage[] {
  const words = fold(query)
    .split(/\s+/)
    .filter((w) => w !== "");
  return packages.filter((p) => {
    if (ecosystem !== "all" && p.ecosystem !== ecosystem) return false;
    if (words.length === 0) return true;
    const hay = fold([p.name, p.license, ...(p.covers ?? [])].join(" "));
    return words.every((w) => hay.includes(w));
  });
}
