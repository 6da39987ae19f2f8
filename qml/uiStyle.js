.pragma library

// software version
var appname = "TAVRIX RQ4x0"
var version = "1.0.6/S"
var firmwareVersion = "1.0.6"
var copyright = "\u00a9"

// font sizes
var headerSize = 18
var fontSize = 14
var headerSize = 18

// window sizes
var appWidth = 630
var appHeight = 760

// background colors
var fgcolor = "#FFF"
var bgcolor = "#EEE"
var menutextcolor = "#FFF"
var menutexthover = "#CCC"
var statusbarcolor = "#3f3f3f"

// main colors: greens and reds
var green = "#00af9a"
var darkgreen = "#004D40"
var lightgreen = "#80CBC4"
var darkred = "#990000"
var sunsetorange = "#EF5350"
var crimson = "#990000"
var maroon = "#6b0000"

// shades
var lightgray = "#d0d0d0" // background colour for graphs
var lightmedgray = "#999"
var mediumgray = "#777"
var darkergray = "#444"
var darkgray = "#333"
var gray40 = "#666"

// text colors
var textColor = "#333333"
var activeTextColor = "#004D40"

// gas colors
var co2color = "#1c8073"
