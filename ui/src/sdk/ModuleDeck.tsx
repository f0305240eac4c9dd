// Every open module page side by side in the main area; only the one named by the address shows. Hidden
// pages stay mounted, so a module keeps its state and its running work across tabs and pages.
import { useEffect } from "react";
import { matchPath, useLocation } from "react-router";
import { useUi } from "../stores/ui";
import { ModuleSlot } from "./ModuleSlot";

export function ModuleDeck() {
  const { pathname } = useLocation();
  const activeId = matchPath("/m/:id", pathname)?.params.id ?? null;
  const openModules = useUi((s) => s.openModules);
  const touchModule = useUi((s) => s.touchModule);

  useEffect(() => {
    if (activeId !== null) touchModule(activeId);
  }, [activeId, touchModule]);

  return (
    <>
      {openModules.map((id) => (
        <ModuleSlot key={id} id={id} active={id === activeId} />
      ))}
    </>
  );
}
