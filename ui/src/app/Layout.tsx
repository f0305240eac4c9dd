// The root layout: sidebar, module tabs and the one scrolling main area in an upper row, over the
// transport bar. The library drawer, the module deck, the transport bar and the global input take their
// places here as they are built.
import { Outlet } from "react-router";
import { ModuleTabs } from "./ModuleTabs";
import { Sidebar } from "./Sidebar";

export function Layout() {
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
      </div>
    </div>
  );
}
