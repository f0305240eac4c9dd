// The route table: every path is a child of the layout and lives in the address fragment. Pages that
// are not built yet show nothing in the main area.
import { createHashRouter, type RouteObject } from "react-router";
import { Home } from "./pages/home/Home";
import { Layout } from "./layout/Layout";
import { Modules } from "./pages/modules/Modules";
import { NotFound } from "./pages/NotFound";
import { OpenPanel } from "./pages/OpenPanel";
import { Projects } from "./pages/projects/Projects";
import { Studio } from "./pages/studio/Studio";
import { HelpPage } from "./pages/help/HelpPage";
import { NoticesPage } from "./pages/notices/NoticesPage";
import { Settings } from "./pages/settings/Settings";

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <Layout />,
    children: [
      { index: true, element: <Home /> },
      { path: "projets", element: <Projects /> },
      { path: "bibliotheque", element: <OpenPanel panel="library" /> },
      { path: "modules", element: <Modules /> },
      { path: "m/:id", element: null },
      { path: "studio", element: <Studio /> },
      { path: "parametres", element: <Settings /> },
      // The notices chunk is fetched as the licences page is shown, never before.
      { path: "parametres/licences", element: <NoticesPage /> },
      { path: "aide/*", element: <HelpPage /> },
      { path: "*", element: <NotFound /> },
    ],
  },
];

export function createRouter() {
  return createHashRouter(routes);
}
