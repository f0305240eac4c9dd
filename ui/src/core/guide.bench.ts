// Parsing the whole guide, as the script does once when it loads. Goal: under 5 ms.
import { bench, describe } from "vitest";
import { FILES, pagesOf } from "./guide";

describe("guide", () => {
  bench("parse every page of the guide", () => {
    pagesOf(FILES);
  });
});
