// The installation's steps, as the page shows them and the host reports
// them: the name of the event that carries one step's progress, and each
// step's title in order (there are as many steps as titles). The host's
// build and the tests read the braces below as JSON, so they hold strict
// JSON only: double quotes, no trailing comma, no comment, no brace in this
// header.
window.QuorvaneSteps = {
  "event": "install:step",
  "titles": [
    "Verificando/Instalando RustDesk",
    "Configurando servidor",
    "Iniciando RustDesk",
    "Configurando senha",
    "Registrando no catálogo"
  ]
};
