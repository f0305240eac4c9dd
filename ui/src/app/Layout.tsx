// The root layout: sidebar, module tabs and the one scrolling main area in an upper row, with the
// library drawer at its right while open, over the transport bar. The module deck follows the routed
// page in the main area: it shows the open module pages, always mounted, only the addressed one visible.
import { Outlet } from "react-router";
import { useUi } from "../core/ui";
import { ModuleDeck } from "../modules/ModuleDeck";
import { GlobalInput } from "./GlobalInput";
import { LibraryDrawer } from "./library/LibraryDrawer";
import { ModuleTabs } from "./ModuleTabs";
import { Sidebar } from "./Sidebar";
import { TransportBar } from "./transport/TransportBar";

export function Layout() {
  const libraryOpen = useUi((s) => s.libraryOpen);
  return (
    <div className="layout">
      <div className="layout__upper">
        <Sidebar />
        <div className="layout__column">
          <ModuleTabs />
          <main className="layout__main">
            <Outlet />
            <ModuleDeck />
          </main>
        </div>
        {libraryOpen && <LibraryDrawer />}
      </div>
      <TransportBar />
      <GlobalInput />
    </div>
  );
}
