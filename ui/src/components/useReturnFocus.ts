// Where the keyboard focus goes when a modal dialog closes: back to the control that opened it. The dialog
// primitive gives it back only to a trigger of its own, and these dialogs are opened from several places
// (a toolbar, an empty state, a menu entry, a popover); without this the focus falls to the page's root
// and the user tabs through the whole window to get back.
import { useRef } from "react";

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function tabbable(el: Element): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && el.matches(TABBABLE) && !el.closest("[inert]");
}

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

/** The opener, then the page's other tab stops from the nearest outwards, the earlier one first. */
function candidates(opener: Element, dialog: Element | null): Element[] {
  const stops = [...document.querySelectorAll(TABBABLE)].filter((el) => !dialog?.contains(el) && tabbable(el));
  let at = stops.indexOf(opener);
  if (at < 0) {
    // Not a tab stop itself: its place among them.
    at = stops.findIndex((el) => opener.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
    if (at < 0) at = stops.length;
    stops.splice(at, 0, opener);
  }
  const out: Element[] = [opener];
  for (let d = 1; at - d >= 0 || at + d < stops.length; d++) {
    if (at - d >= 0) out.push(stops[at - d]);
    if (at + d < stops.length) out.push(stops[at + d]);
  }
  return out;
}

// The focus just given back may lose its element a moment later, when the dialog's action lands (the added
// tracks replace the empty state that held the opener): until the user moves the focus, such a loss hands
// it to the next candidate. One watch for the page: a newer dialog's replaces it.
let watch: { stop(): void } | null = null;

function settle(list: Element[]): void {
  watch?.stop();
  watch = null;
  // A hidden element does not take the focus: the next one is tried.
  const index = list.findIndex((el) => {
    if (!tabbable(el)) return false;
    el.focus();
    return document.activeElement === el;
  });
  if (index < 0) return;
  const target = list[index];
  const rest = list.slice(index + 1);
  const observer = new MutationObserver(() => {
    if (target.isConnected) return;
    const active = document.activeElement;
    if (active === null || active === document.body) settle(rest);
    else stop();
  });
  const stop = () => {
    observer.disconnect();
    document.removeEventListener("focusin", stop, true);
    if (watch === current) watch = null;
  };
  const current = { stop };
  observer.observe(document.body, { childList: true, subtree: true });
  document.addEventListener("focusin", stop, true);
  watch = current;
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
  const list = useRef<Element[]>([]);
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
      if (back.length === 0) return;
      e.preventDefault();
      settle(back);
    },
  });
  return handlers.current;
}
