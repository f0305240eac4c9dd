// One keystroke in the notices search over the build's whole list. Goal: under 5 ms.
import { bench, describe } from "vitest";
import notices from "../../notices.json";
import type { Notices } from "../../core/notices";
import { filterNotices } from "./filter";

const data = notices as Notices;

describe("notices filter", () => {
  bench(`one keystroke over ${data.packages.length} packages ("apache 2")`, () => {
    filterNotices(data.packages, "apache 2", "all");
  });
});
