// Where the keyboard focus goes when a modal dialog closes: back to the control that opened it, else to
// its nearest neighbour in the same part of the window, else to the landing of the page the action led to.
// The dialog primitive gives it back only to a trigger of its own, and these dialogs are opened from
// several places (a toolbar, an empty state, a menu entry, a popover); without this the focus falls to the
// page's root and the user tabs through the whole window to get back.
import { useRef } from "react";
import { type HandOver, handOver, LANDING, regionOf, tabStops } from "./focusHandOver";

// A menu entry or a popover's button leaves with its menu or popover: the control that opened that one
// stands for it.
function standIn(el: Element): Element {
  const menu = el.closest("[role=menu][aria-labelledby]");
  const trigger = menu && document.getElementById(menu.getAttribute("aria-labelledby") ?? "");
  if (trigger) return trigger;
  const controllers = [...document.querySelectorAll("[aria-controls]")];
  for (let at: Element | null = el; at !== null && controllers.length > 0; at = at.parentElement) {
    const here = at;
    if (here.id === "") continue;
    const controller = controllers.find((c) => c.getAttribute("aria-controls") === here.id && !here.contains(c));
    if (controller) return controller;
  }
  return el;
}

/**
 * The opener, then the other tab stops of its part of the window from the nearest outwards, the earlier
 * one first, then the shown page's landing. Never a stop of another part: when the action took the
 * opener's page away, the sidebar is not where the work goes on.
 */
function candidates(opener: Element, dialog: Element | null): HandOver {
  const region = regionOf(opener);
  const stops: Element[] = tabStops().filter((el) => !dialog?.contains(el) && regionOf(el) === region);
  let at = stops.indexOf(opener);
  if (at < 0) {
    // Not a tab stop itself: its place among them.
    at = stops.findIndex((el) => opener.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
    if (at < 0) at = stops.length;
    stops.splice(at, 0, opener);
  }
  const out: (Element | typeof LANDING)[] = [opener];
  for (let d = 1; at - d >= 0 || at + d < stops.length; d++) {
    if (at - d >= 0) out.push(stops[at - d]);
    if (at + d < stops.length) out.push(stops[at + d]);
  }
  out.push(LANDING);
  return out;
}

// The element that last held the focus, and the one before it: a menu entry that opened a dialog has left
// the page with its menu by the time the dialog mounts, and a field of the dialog may have taken the focus
// already.
let lastFocused: Element | null = null;
let focusedBefore: Element | null = null;
if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (e) => {
      if (e.target === lastFocused || !(e.target instanceof Element)) return;
      focusedBefore = lastFocused;
      lastFocused = e.target;
    },
    true,
  );
}

/** The dialog content's two focus handlers: the opener is taken at opening and given the focus at closing. */
export function useReturnFocus(): { onOpen(e: Event): void; onClose(e: Event): void } {
  const list = useRef<HandOver>([]);
  const handlers = useRef({
    onOpen(e: Event) {
      const dialog = e.currentTarget instanceof Element ? e.currentTarget : null;
      const focused = document.activeElement;
      let active = focused !== null && focused !== document.body ? focused : lastFocused;
      if (active && dialog?.contains(active)) active = focusedBefore;
      const opener = active && standIn(active);
      list.current = opener?.isConnected && !dialog?.contains(opener) ? candidates(opener, dialog) : [];
    },
    onClose(e: Event) {
      const back = list.current;
      list.current = [];
      e.preventDefault();
      // No opener to go back to (the dialog opened as its page arrived): the page's landing.
      handOver(back.length === 0 ? [LANDING] : back);
    },
  });
  return handlers.current;
}
