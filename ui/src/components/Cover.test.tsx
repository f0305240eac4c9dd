import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import { fresh, installShell } from "../test/fakeShell";

const load = () => fresh(() => import("./Cover"));

describe("Cover", () => {
  test("without a path: the note icon at 45 % of the size", async () => {
    const { Cover } = await load();
    render(<Cover size={44} />);
    expect(screen.getByTestId("cover-placeholder").getAttribute("width")).toBe("20");
  });

  test("a cover that fails shows the note; another path is tried afresh, the failed one is not again", async () => {
    installShell();
    const { Cover } = await load();
    const { container, rerender } = render(<Cover path="/data/covers/a b.jpg" size={36} />);
    const image = container.querySelector("img")!;
    expect(image.getAttribute("src")).toBe("asset://localhost/%2Fdata%2Fcovers%2Fa%20b.jpg");
    expect(image.getAttribute("loading")).toBe("lazy");
    fireEvent.error(image);
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByTestId("cover-placeholder").getAttribute("width")).toBe("16");
    rerender(<Cover path="/data/covers/c.png" size={36} />);
    expect(container.querySelector("img")!.getAttribute("src")).toBe("asset://localhost/%2Fdata%2Fcovers%2Fc.png");
    rerender(<Cover path="/data/covers/a b.jpg" size={36} />);
    expect(container.querySelector("img")).toBeNull();
  });
});
