// The detail sheet of one module, at the right edge of the window, and the state hook of a list that opens
// it. The hook keeps only the id: the record is looked up in the live list at every render.
import * as Dialog from "@radix-ui/react-dialog";
import { useCallback, useState } from "react";
import { useT } from "../../i18n";
import { type ModuleView, text } from "../../core/catalog";
import { selectModules, useModules } from "../../stores/modules";
import { Badge } from "../../components/Badge";
import { Cross } from "../../components/icons";
import { Facts } from "./Facts";
import { ModuleActions } from "./ModuleActions";
import { ModuleBadge } from "./ModuleBadge";
import { ModuleNote } from "./ModuleNote";
import { ModuleTile } from "../../components/ModuleTile";
import { useReturnFocus } from "../../components/useReturnFocus";

export interface SheetState {
  module: ModuleView | undefined;
  open: boolean;
  show(m: ModuleView): void;
  setOpen(open: boolean): void;
}

export function useSheet(): SheetState {
  const modules = useModules(selectModules);
  const [id, setId] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const show = useCallback((m: ModuleView) => {
    setId(m.id);
    setOpen(true);
  }, []);
  // Closing keeps the id, so the content stays in place while the sheet goes.
  const module = id === null ? undefined : modules.find((m) => m.id === id);
  return { module, open, show, setOpen };
}

export function ModuleSheet({
  m,
  open,
  onOpenChange,
}: {
  m: ModuleView | undefined;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const t = useT();
  // The sheet has no trigger of its own (rows, lines and menus open it): focus goes back to its opener.
  const focus = useReturnFocus();
  if (!m) return null;
  const planned = m.status === "planned";
  const description = text(m.description) || text(m.summary);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="module-sheet anim-sheet-in"
          aria-describedby={undefined}
          onOpenAutoFocus={focus.onOpen}
          onCloseAutoFocus={focus.onClose}
        >
          <header className="module-sheet__header">
            <ModuleTile m={m} size={52} />
            <div className="module-sheet__heading">
              <Dialog.Title className="module-sheet__title">{text(m.name)}</Dialog.Title>
              <ModuleBadge m={m} />
            </div>
            <Dialog.Close className="icon-button" aria-label={t("common.close")} title={t("common.close")}>
              <Cross size={18} />
            </Dialog.Close>
          </header>
          <div className="module-sheet__body">
            {description !== "" && <p className="module-sheet__description">{description}</p>}
            <ModuleNote m={m} />
            {planned ? (
              <p className="module-sheet__hint-box">{t("modules.plannedHint", { n: m.plannedPhase ?? undefined })}</p>
            ) : (
              <Facts m={m} />
            )}
            {m.categories.length > 0 && (
              <div className="module-sheet__categories">
                {m.categories.map((c) => (
                  <Badge key={c}>{t(`categories.${c}`, undefined, c)}</Badge>
                ))}
              </div>
            )}
            {!planned && <p className="module-sheet__signed">{t("modules.signedHint")}</p>}
          </div>
          {!planned && (
            <footer className="module-sheet__footer">
              <ModuleActions m={m} />
            </footer>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
