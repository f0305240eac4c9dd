// The studio's "Ajouter des pistes": the library's present files, searched and newest first, chosen in the
// order of the first click. A library of many thousands of files renders only the rows in view (and 12 on
// each side), as the library drawer does, so opening and every keystroke stay quick.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useMemo, useRef, useState } from "react";
import { Link } from "react-router";
import { i18n, useT } from "../../i18n";
import { filterAndSort, useLibrary, warmSearch } from "../../stores/library";
import { useProject } from "../../stores/project";
import { Button } from "../Button";
import { Search } from "../icons";
import { useReturnFocus } from "../useReturnFocus";
import { Rows } from "./Rows";

export function AddTracksDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useT();
  const files = useLibrary((s) => s.files);
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState<number[]>([]);
  const focus = useReturnFocus();
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) setChosen([]);
  }, [open]);
  const present = useMemo(() => files.filter((f) => !f.missing), [files]);
  const shown = useMemo(() => filterAndSort(present, query, "added", i18n.language), [present, query]);
  const chosenSet = useMemo(() => new Set(chosen), [chosen]);
  useEffect(() => (open ? warmSearch(present) : undefined), [open, present]);
  // One function for every row, so that a toggle redraws only the row it changed.
  const toggle = useRef((id: number) =>
    setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id])),
  ).current;
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog dialog--wide anim-pop-in"
          onOpenAutoFocus={(e) => {
            focus.onOpen(e);
            // The search field takes the focus, once the opener is known.
            if (search.current) {
              e.preventDefault();
              search.current.focus();
            }
          }}
          onCloseAutoFocus={focus.onClose}
        >
          <Dialog.Title className="dialog__title">{t("studio.addTracks")}</Dialog.Title>
          <Dialog.Description className="dialog__description">{t("studio.addTracksHint")}</Dialog.Description>
          {present.length === 0 ? (
            <p>
              {t("studio.libraryEmpty")}{" "}
              <Link to="/bibliotheque" onClick={() => onOpenChange(false)}>
                {t("home.openLibrary")}
              </Link>
            </p>
          ) : (
            <>
              <label className="add-tracks__search">
                <Search size={18} className="add-tracks__search-icon" />
                <input
                  ref={search}
                  type="search"
                  className="field__input add-tracks__search-input"
                  aria-label={t("library.search")}
                  placeholder={t("library.search")}
                  value={query}
                  onChange={(e) => setQuery(e.target.value)}
                />
              </label>
              {shown.length === 0 ? (
                <p className="add-tracks__none">{t("library.noResult", { query: query.trim() })}</p>
              ) : (
                <Rows files={shown} chosen={chosenSet} toggle={toggle} />
              )}
            </>
          )}
          <div className="dialog__buttons">
            <Dialog.Close asChild>
              <Button>{t("common.cancel")}</Button>
            </Dialog.Close>
            <Button
              variant="primary"
              disabled={chosen.length === 0}
              onClick={() => {
                void useProject.getState().addTracks(chosen);
                onOpenChange(false);
              }}
            >
              {t("studio.addCount", { count: chosen.length })}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
