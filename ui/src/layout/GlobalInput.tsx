// What holds on every screen: the global shortcuts, files dropped on the window from the desktop, and
// the offer to save the open project when the window is closed. Only the drop overlay is visible.
import { useEffect, useState } from "react";
import { useLocation } from "react-router";
import { useT } from "../i18n";
import { useLibrary } from "../stores/library";
import { usePlayer } from "../stores/player";
import { studioToggle, useProject } from "../stores/project";
import { useUi } from "../stores/ui";
import { watchCloseRequest, watchDrops } from "../stores/window";
import { ArrowDownBox } from "../components/icons";
import { keepFocus } from "../components/focusHandOver";

/**
 * Elements that do something with Space themselves. A slider marked `data-passes-space` (the studio's
 * timeline, whose keys only seek and zoom) leaves it to the window's play and pause.
 */
export const OWN_SPACE =
  'input, textarea, select, button, a, [role="slider"]:not([data-passes-space]), [role="radio"], ' +
  '[contenteditable=""], [contenteditable="true"]';
// Inputs that hold no text (a fader, a check box): there is no text of theirs to undo.
const NO_TEXT = ["range", "checkbox", "radio", "button", "submit", "reset", "color", "file", "image"];
/** Elements whose editing shortcuts are the text's own. */
export const TEXT_FIELD =
  `input${NO_TEXT.map((type) => `:not([type="${type}"])`).join("")}, ` +
  'textarea, [contenteditable=""], [contenteditable="true"]';

function inside(target: EventTarget | null, selector: string): boolean {
  return target instanceof Element && target.closest(selector) !== null;
}

/** One window key press: true when a shortcut took it. */
export function handleShortcut(e: KeyboardEvent, inStudio: boolean): boolean {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const project = useProject.getState();
  if (e.ctrlKey && !e.altKey && !e.shiftKey && key === "l") {
    const ui = useUi.getState();
    // Closed from inside (its search field, say), the drawer takes the focus with it: it goes on to the
    // page, as after the drawer's own close button.
    if (ui.libraryOpen && inside(document.activeElement, "aside")) keepFocus();
    ui.setLibraryOpen(!ui.libraryOpen);
    e.preventDefault();
    return true;
  }
  if (e.ctrlKey && !e.altKey && key === "s" && project.current) {
    if (project.current.dirty) void project.save();
    e.preventDefault();
    return true;
  }
  if (
    e.ctrlKey &&
    !e.altKey &&
    (key === "z" || key === "y") &&
    project.current &&
    inStudio &&
    !inside(e.target, TEXT_FIELD)
  ) {
    if (key === "y" || e.shiftKey) void project.redo();
    else void project.undo();
    e.preventDefault();
    return true;
  }
  if (
    e.code === "Space" &&
    !e.defaultPrevented &&
    !e.repeat &&
    !e.ctrlKey &&
    !e.altKey &&
    !e.metaKey &&
    !inside(e.target, OWN_SPACE)
  ) {
    if (inStudio && project.current) studioToggle();
    else usePlayer.getState().toggle();
    e.preventDefault();
    return true;
  }
  return false;
}

export function GlobalInput() {
  const t = useT();
  const location = useLocation();
  const inStudio = location.pathname === "/studio";
  const [over, setOver] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleShortcut(e, inStudio);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [inStudio]);

  useEffect(
    () =>
      watchDrops({
        over: setOver,
        drop(dropped) {
          void useLibrary.getState().importPaths(dropped);
          if (!inStudio) useUi.getState().setLibraryOpen(true);
        },
      }),
    [inStudio],
  );

  useEffect(() => watchCloseRequest(), []);

  if (!over) return null;
  return (
    <div className="drop-overlay" aria-hidden>
      <div className="drop-overlay__frame">
        <ArrowDownBox size={36} />
        <p className="drop-overlay__title">{t("library.dropTitle")}</p>
        <p className="drop-overlay__hint">{t("library.dropHint")}</p>
      </div>
    </div>
  );
}
