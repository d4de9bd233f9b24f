import { act, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter, useLocation, useNavigationType } from 'react-router';

/** Lets every pending promise answer and the page redraw. */
export async function flush() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function LocationProbe() {
  const location = useLocation();
  const type = useNavigationType();
  return <output data-testid="location" data-path={location.pathname} data-navigation={type} />;
}

/** Renders inside a router at `path`, with a probe that shows where the page ended up. */
export function renderAt(path: string, ui: ReactElement) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      {ui}
      <LocationProbe />
    </MemoryRouter>,
  );
}

export function currentPath(container: { getByTestId: (id: string) => HTMLElement }) {
  const probe = container.getByTestId('location');
  return { path: probe.dataset.path, navigation: probe.dataset.navigation };
}
