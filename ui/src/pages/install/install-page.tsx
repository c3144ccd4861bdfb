// The install page's title names the running application, so it has none until the
// progress list arrives.
export function InstallPage() {
  return <main className="page" data-page="install" />;
}
