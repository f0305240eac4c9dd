// Where the keyboard focus goes when the element that holds it leaves the page: an action that removes
// its own control (a banner's answer, closing a project or the library drawer, a dialog that opens the
// studio) would otherwise drop it on the page's root, and the next Tab starts again from the sidebar.
// The focus goes down a list of elements that could take it, ending with the landing of the page that
// is shown: the element it marks `data-focus-landing` (its title, the studio's project name).

/** The end of a list: the shown page's landing, again each time the focus falls from it. */
export const LANDING = Symbol("landing");

export type HandOver = readonly (Element | typeof LANDING)[];

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function tabbable(el: Element): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && el.matches(TABBABLE) && !el.closest("[inert]");
}

/** The page's tab stops, in document order. */
export function tabStops(): HTMLElement[] {
  return [...document.querySelectorAll(TABBABLE)].filter(tabbable);
}

// The window's landmarks: the routed page, the sidebar, the library drawer, the transport bar, a dialog.
const REGION = 'main, nav, aside, section[aria-label], [role="dialog"], [role="alertdialog"]';

/** The outermost landmark around an element: the part of the window the element belongs to. */
export function regionOf(el: Element): Element | null {
  let found: Element | null = null;
  for (let at = el.closest(REGION); at !== null; at = at.parentElement?.closest(REGION) ?? null) found = at;
  return found;
}

/** The landing of the page that is shown; pages the module deck keeps mounted but hidden have no box. */
function landing(): HTMLElement | null {
  for (const el of document.querySelectorAll("main [data-focus-landing]"))
    if (el instanceof HTMLElement && el.getClientRects().length > 0) return el;
  return null;
}

// The focus just handed on may lose its element a moment later, when the action lands (the new studio
// replaces the page that held the opener): until the user moves the focus, such a loss hands it to the
// next one. One watch for the page: a newer hand-over replaces it.
let watch: { stop(): void } | null = null;

/** Gives the focus to the first of `list` that takes it, and watches it until the user moves it. */
export function handOver(list: HandOver): void {
  watch?.stop();
  watch = null;
  let index = -1;
  let target: HTMLElement | null = null;
  for (let i = 0; i < list.length && target === null; i++) {
    const item = list[i];
    const el = item === LANDING ? landing() : item;
    // A hidden element does not take the focus: the next one is tried.
    if (el === null || (item !== LANDING && !tabbable(el)) || !(el instanceof HTMLElement)) continue;
    if (document.activeElement !== el) el.focus();
    if (document.activeElement === el) {
      index = i;
      target = el;
    }
  }
  if (target === null) return;
  const held = target;
  const rest: HandOver = list[index] === LANDING ? [LANDING] : list.slice(index + 1);
  const observer = new MutationObserver(() => {
    if (held.isConnected) return;
    const active = document.activeElement;
    if (active === null || active === document.body) handOver(rest);
    else stop();
  });
  // The element getting the focus back (the window returning from a native dialog) is no move.
  const moved = (e: FocusEvent) => {
    if (e.target !== held) stop();
  };
  const stop = () => {
    observer.disconnect();
    document.removeEventListener("focusin", moved, true);
    if (watch === current) watch = null;
  };
  const current = { stop };
  observer.observe(document.body, { childList: true, subtree: true });
  document.addEventListener("focusin", moved, true);
  watch = current;
}

/**
 * For an action that may remove the control that has the focus: when that control leaves, the focus
 * goes to the shown page's landing instead of the page's root.
 */
export function keepFocus(): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body) handOver([active, LANDING]);
}
