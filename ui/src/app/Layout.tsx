// The root layout: sidebar, module tabs and the one scrolling main area in an upper row, with the
// library drawer at its right while open, over the transport bar. The module deck and the global input
// take their places here as they are built.
import { Outlet } from "react-router";
import { useUi } from "../core/ui";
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
          </main>
        </div>
        {libraryOpen && <LibraryDrawer />}
      </div>
      <TransportBar />
      <GlobalInput />
    </div>
  );
}
