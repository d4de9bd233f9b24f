// A file dropped on a web view opens it in place of the page. Only the file card takes drops; everywhere
// else a drop does nothing, so the window never navigates away from the page.
export function guardWindowDrops(target: Document = document): void {
  const ignore = (event: Event) => event.preventDefault();
  target.addEventListener('dragover', ignore);
  target.addEventListener('drop', ignore);
}
