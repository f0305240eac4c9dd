import { describe, expect, test } from "vitest";
import type { NoticePackage } from "../../core/notices";
import { fold } from "../../core/fold";
import { filterNotices } from "./filter";

const pkg = (
  ecosystem: NoticePackage["ecosystem"],
  name: string,
  license: string,
  covers?: string[],
): NoticePackage => ({
  ecosystem,
  name,
  version: "1.0",
  license,
  url: "",
  covers,
  texts: [],
});

const LIST = [
  pkg("backend", "libsqlite3-0", "public-domain"),
  pkg("backend", "libcurl4", "curl"),
  pkg("backend", "libsoxr0", "LGPL-2.1+"),
  pkg("backend", "libavcodec59", "LGPL-2.1+", ["ffmpeg", "libavcodec.so.59.37.100"]),
  pkg("backend", "libc6", "voir le texte", ["glibc", "libc.so.6", "libm.so.6"]),
  pkg("model", "basic-pitch", "Apache-2.0"),
  pkg("interface", "react", "MIT"),
  pkg("interface", "été", "Apache-2.0 OR MIT"),
];
const names = (list: NoticePackage[]) => list.map((p) => p.name);

describe("notices filter", () => {
  test("fold drops diacritics and case", () => {
    expect(fold("ÉTÉ")).toBe(fold("ete"));
    expect(fold("Ça")).toBe("ca");
  });

  test.each<[string, "all" | NoticePackage["ecosystem"], string[]]>([
    ["apache 2", "all", ["basic-pitch", "été"]],
    ["ÉTÉ", "all", ["été"]],
    ["mit", "all", ["react", "été"]],
    ["   ", "backend", ["libsqlite3-0", "libcurl4", "libsoxr0", "libavcodec59", "libc6"]],
    // The libraries a package name covers: its source project and its files.
    ["FFmpeg", "all", ["libavcodec59"]],
    ["libm.so", "all", ["libc6"]],
    ["glibc", "backend", ["libc6"]],
    ["mit", "model", []],
    ["xyz", "all", []],
  ])("%j among %s", (query, ecosystem, expected) => {
    expect(names(filterNotices(LIST, query, ecosystem))).toEqual(expected);
  });
});
