// An empty recent list, with the link to the screen that fills it.
import { Link } from "react-router";
import { EmptyState } from "../../components/EmptyState";

export function Empty({ title, link, to }: { title: string; link: string; to: string }) {
  return (
    <div className="home__empty">
      <EmptyState title={title} />
      <Link to={to} className="home__link">
        {link}
      </Link>
    </div>
  );
}
