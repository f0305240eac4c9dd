// The root layout: sidebar, module tabs and the one scrolling main area in an upper row, with the
// library drawer at its right while open, over the transport bar. The module deck follows the routed
// page in the main area: it shows the open module pages, always mounted, only the addressed one visible.
import { type RefObject, useLayoutEffect, useRef } from "react";
import { Outlet, useLocation } from "react-router";
import { useUi } from "../stores/ui";
import { ModuleDeck } from "../sdk/ModuleDeck";
import { GlobalInput } from "./GlobalInput";
import { LibraryDrawer } from "./library/LibraryDrawer";
import { ModuleTabs } from "./ModuleTabs";
import { Sidebar } from "./Sidebar";
import { TransportBar } from "./transport/TransportBar";

// The one scrolling area is shared by every page: each one starts at its top, not where the previous page
// was left. Rendered before the page, so that its effect runs before the page's own (a page may scroll
// to a section of its own as it opens).
function ScrollReset({ main }: { main: RefObject<HTMLElement | null> }) {
  const { pathname } = useLocation();
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [pathname, main]);
  return null;
}

export function Layout() {
  const libraryOpen = useUi((s) => s.libraryOpen);
  const main = useRef<HTMLElement>(null);
  return (
    <div className="layout">
      <div className="layout__upper">
        <Sidebar />
        <div className="layout__column">
          <ModuleTabs />
          <main ref={main} className="layout__main">
            <ScrollReset main={main} />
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
